// Writes the interface's stream catalogue (ui/src/mail/stream-catalogue.ts) from STREAMS, or with
// --check reports whether the file already holds exactly that.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/assistant/streams.h"

int main(int argc, char** argv) {
  const bool check = argc == 3 && std::string(argv[1]) == "--check";
  if (argc != 2 && !check) {
    std::cerr << "usage: stream_catalogue [--check] <path of stream-catalogue.ts>\n";
    return 2;
  }
  const std::string path = argv[argc - 1];
  const std::string wanted = veltrin::assistant::streamCatalogueTypeScript();
  if (check) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream held;
    held << file.rdbuf();
    if (held.str() == wanted) return 0;
    std::cerr << path << " differs from the stream catalogue; rewrite it with: stream_catalogue " << path << "\n";
    return 1;
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << wanted;
  return file ? 0 : 1;
}
