// Build-time tool: turns files into a C++ source of constant byte arrays.
//
//   norvane_embed assets <out.cpp> <function> <directory>
//     every file below <directory>, Brotli-compressed, as a shell::AssetTable
//     returned by `const shell::AssetTable &<function>()`.
//   norvane_embed raw <out.cpp> <function> <file>
//     one file's bytes, uncompressed, as `std::span<const unsigned char> <function>()`.
//
// <function> may carry a namespace ("ui::embedded_assets").
#include <algorithm>
#include <brotli/encode.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool read_file(const fs::path &path, std::string &out) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return true;
}

bool compress(const std::string &input, std::string &out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0)
    size = input.size() + 1024;
  out.resize(size);
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             input.size(), reinterpret_cast<const uint8_t *>(input.data()), &size,
                             reinterpret_cast<uint8_t *>(out.data())))
    return false;
  out.resize(size);
  return true;
}

// A string literal is far cheaper for the compiler than a brace list of
// numbers; fixed three-digit octal escapes keep it unambiguous.
void write_literal(std::ostream &out, const std::string &bytes) {
  out << "\"";
  std::size_t column = 0;
  for (unsigned char c : bytes) {
    if (column >= 120) {
      out << "\"\n\"";
      column = 0;
    }
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
      out << static_cast<char>(c);
      column += 1;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out << escape;
      column += 4;
    }
  }
  out << "\"";
}

struct Name {
  std::string ns;
  std::string function;
};

Name split_name(const std::string &qualified) {
  const auto pos = qualified.rfind("::");
  if (pos == std::string::npos)
    return {"", qualified};
  return {qualified.substr(0, pos), qualified.substr(pos + 2)};
}

void open_namespace(std::ostream &out, const Name &name) {
  if (!name.ns.empty())
    out << "namespace " << name.ns << " {\n";
}

void close_namespace(std::ostream &out, const Name &name) {
  if (!name.ns.empty())
    out << "} // namespace " << name.ns << "\n";
}

int write_assets(std::ostream &out, const Name &name, const fs::path &root) {
  if (!fs::is_directory(root)) {
    std::cerr << "norvane_embed: not a directory: " << root << "\n";
    return 1;
  }
  std::vector<std::pair<std::string, fs::path>> files;
  for (const auto &item : fs::recursive_directory_iterator(root))
    if (item.is_regular_file())
      files.emplace_back("/" + fs::relative(item.path(), root).generic_string(), item.path());
  std::sort(files.begin(), files.end());

  out << "#include \"shell/assets.h\"\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string content, packed;
    if (!read_file(files[i].second, content) || !compress(content, packed)) {
      std::cerr << "norvane_embed: cannot read or compress " << files[i].second << "\n";
      return 1;
    }
    out << "// " << files[i].first << ": " << content.size() << " bytes, " << packed.size()
        << " stored\n";
    out << "constexpr char kData" << i << "[] =\n";
    write_literal(out, packed);
    out << ";\n\n";
  }
  out << "constexpr shell::AssetEntry kEntries[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::ostringstream key;
    write_literal(key, files[i].first);
    out << "    {" << key.str() << ", {kData" << i << ", sizeof kData" << i << " - 1}},\n";
  }
  if (files.empty())
    out << "    {\"\", {}},\n";
  out << "};\n\n} // namespace\n\n";
  open_namespace(out, name);
  out << "const shell::AssetTable &" << name.function << "() {\n"
      << "  static const shell::AssetTable table(std::span(kEntries, " << files.size() << "));\n"
      << "  return table;\n}\n";
  close_namespace(out, name);
  return 0;
}

int write_raw(std::ostream &out, const Name &name, const fs::path &file) {
  std::string content;
  if (!read_file(file, content)) {
    std::cerr << "norvane_embed: cannot read " << file << "\n";
    return 1;
  }
  out << "#include <span>\n\nnamespace {\nconstexpr char kData[] =\n";
  write_literal(out, content);
  out << ";\n} // namespace\n\n";
  open_namespace(out, name);
  out << "std::span<const unsigned char> " << name.function << "() {\n"
      << "  return {reinterpret_cast<const unsigned char *>(kData), sizeof kData - 1};\n}\n";
  close_namespace(out, name);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 5) {
    std::cerr << "usage: norvane_embed assets|raw <out.cpp> <function> <input>\n";
    return 2;
  }
  const std::string mode = argv[1];
  const fs::path out_path = argv[2];
  const Name name = split_name(argv[3]);
  const fs::path input = argv[4];

  // Written beside the target and renamed, so that a failed run leaves no
  // half-written source behind for the next build to trust.
  const fs::path temp = out_path.string() + ".tmp";
  int status = 2;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << "// Generated by norvane_embed from " << input.filename().string() << ". Do not edit.\n";
    if (mode == "assets")
      status = write_assets(out, name, input);
    else if (mode == "raw")
      status = write_raw(out, name, input);
    else
      std::cerr << "norvane_embed: unknown mode " << mode << "\n";
    if (!out)
      status = 1;
  }
  if (status != 0) {
    fs::remove(temp);
    return status;
  }
  fs::rename(temp, out_path);
  return 0;
}
