// Build-time tool: packs the notices files into one ZIP archive with fixed dates and
// modes, so that the archive depends only on the files' contents.
//
//   make_notices_zip OUT.zip ENTRY=FILE [ENTRY=FILE ...]
#include <zip.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int die(const std::string& what) {
  std::fprintf(stderr, "make_notices_zip: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return die("usage: make_notices_zip OUT.zip ENTRY=FILE...");
  const std::string out = argv[1];
  std::remove(out.c_str());

  int err = 0;
  zip_t* za = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) return die("cannot create " + out);

  // libzip reads the buffers when the archive is closed: keep them until then.
  std::vector<std::string> contents;
  contents.reserve(static_cast<std::size_t>(argc));
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) return die("bad argument " + arg);
    const std::string entry = arg.substr(0, eq), path = arg.substr(eq + 1);
    std::ifstream in(path, std::ios::binary);
    if (!in) return die("cannot read " + path);
    contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const std::string& data = contents.back();

    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    if (!src) return die("zip_source_buffer failed");
    const zip_int64_t idx = zip_file_add(za, entry.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(src);
      return die("cannot add " + entry + ": " + zip_strerror(za));
    }
    const auto u = static_cast<zip_uint64_t>(idx);
    // 2024-01-01 00:00 (the archive is built with TZ=UTC).
    if (zip_file_set_mtime(za, u, 1704067200, 0) != 0 ||
        zip_set_file_compression(za, u, ZIP_CM_DEFLATE, 9) != 0 ||
        zip_file_set_external_attributes(za, u, 0, ZIP_OPSYS_UNIX, 0100644u << 16) != 0)
      return die("cannot set attributes of " + entry + ": " + zip_strerror(za));
  }
  if (zip_close(za) != 0) return die(std::string("cannot write archive: ") + zip_strerror(za));
  return 0;
}
