// Finding outside programs (the agent CLIs and the document readers) by name.
//
// The search looks in the usual per-machine and per-user install folders before PATH, so that a
// program installed with a package manager for the user is found even when the desktop session
// started the host with a short PATH. Only a regular file with an execute bit counts: a stray
// data file of the same name is skipped and the search goes on.
//
// Threading: reads the environment; safe from any thread while nobody changes it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrin::host {

// The program that turns rich-text documents into plain text on standard output; the name `rich`
// stands for it wherever a reader is asked for by kind.
inline constexpr const char* kRichTextReader = "pandoc";

// The Homebrew folder on Linux, searched first.
inline constexpr const char* kHomebrewBinFolder = "/home/linuxbrew/.linuxbrew/bin";

// The folders searched, in order: Homebrew, /usr/local/bin, $HOME/.local/bin, $HOME/bin, then
// each entry of `path_variable`. Empty PATH entries are skipped: they would mean the current
// folder, and nothing is ever started from there.
std::vector<std::filesystem::path> tool_search_folders(std::string_view home, std::string_view path_variable);

// The first `folders` entry holding a regular file `name` with an execute bit, unless `name` is in
// `fake_missing` (a comma-separated list of names, each trimmed).
std::optional<std::filesystem::path> find_tool(std::string_view name, const std::vector<std::filesystem::path>& folders,
                                               std::string_view fake_missing);

// A folder searched before all the others when set: the demo puts its fake agents there.
inline constexpr const char* kFirstToolFolderVariable = "VELTRIN_TOOL_FOLDER";

// `find_tool` over the folder named by VELTRIN_TOOL_FOLDER, then the folders of HOME and PATH,
// honouring VELTRIN_FAKE_MISSING.
std::optional<std::filesystem::path> tool(std::string_view name);

// "<name> is not installed (looked in Homebrew, /usr/local, ~/.local/bin and PATH)".
std::string not_installed_message(std::string_view name);

}  // namespace veltrin::host
