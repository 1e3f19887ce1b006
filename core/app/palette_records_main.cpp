// Writes the interface's palette records (ui/src/keys/palette-records.ts) from the controller's
// table, or with --check reports whether the file already holds exactly that.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/app/palette_records.h"

int main(int argc, char** argv) {
  const bool check = argc == 3 && std::string(argv[1]) == "--check";
  if (argc != 2 && !check) {
    std::cerr << "usage: palette_records [--check] <path of palette-records.ts>\n";
    return 2;
  }
  const std::string path = argv[argc - 1];
  const std::string wanted = veltrin::app::palette_records_typescript();
  if (check) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream held;
    held << file.rdbuf();
    if (held.str() == wanted) return 0;
    std::cerr << path << " differs from the palette records; rewrite it with: palette_records " << path << "\n";
    return 1;
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << wanted;
  return file ? 0 : 1;
}
