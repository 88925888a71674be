/*
 * Builds ZIP archives and tarballs with chosen names, modes and links, unpacks them with
 * extract_archive and inspects the resulting tree. ZIPs are assembled by hand, with payloads made
 * by command-line compressors, while tarballs go through libarchive's writer. The ExtractArchive
 * fixture gives each test a temporary folder whose install subfolder is the target, so an entry
 * that climbs one level out lands beside it, where the test can look. Refused names and links are
 * skipped without failing the unpack, whereas unreadable archives and files that cannot be written
 * return an error text.
 */
#include "platform/archive.h"

#include "platform/process.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/file_io.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using dorv::platform::extract_archive;

namespace {

using dorv::testing::write_file;

using dorv::testing::read_file;



std::uint32_t crc32(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    // 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied without a branch. This is the reflected CRC-32 that ZIP stores for the uncompressed
    // content.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Runs `tool` as a filter over `input` with the real command-line compressor.
std::string compress_with(const fs::path& scratch, const std::string& tool, const std::string& input) {
  write_file(scratch / "in", input);
  std::string cmd = tool + " < '" + (scratch / "in").string() + "' > '" + (scratch / "out").string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return read_file(scratch / "out");
}

// A ZIP archive written byte by byte, so that entries can carry any name, method and mode.
struct ZipEntry {
  std::string name;
  std::string content;         // uncompressed
  std::uint16_t method = 0;    // 0 stored, 8 DEFLATE, 9 Deflate64, 12 BZIP2, 14 LZMA, 93 Zstandard, 95 XZ
  std::string compressed;      // used when method != 0
  // Octal 0100644 is the regular-file type bit plus rw-r--r--; make_zip stores it whole, so cases
  // override it with 0100755 for an executable.
  std::uint32_t mode = 0100644;
  std::uint16_t flags = 0;
};

// ZIP numbers are little-endian: put32 of 0x04034b50 sends 0x4b50 and then 0x0403 through here,
// giving the bytes 50 4b 03 04, which begin with PK.
void put16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

// Each entry is written as a local header plus data, while its directory record gathers in central
// and is appended after the last entry. Names and methods are written as given, without checks,
// which lets tests use names such as ../evil.txt.
std::string make_zip(const std::vector<ZipEntry>& entries) {
  std::string out, central;
  for (const auto& e : entries) {
    const std::string& data = e.method == 0 ? e.content : e.compressed;
    // Taken before the header is appended, because the directory record must point at the start of
    // the local header.
    std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    put32(out, 0x04034b50);
    put16(out, 63);
    put16(out, e.flags);
    put16(out, e.method);
    put16(out, 0);
    // DOS date with year 0, month 1, day 1: (1 << 5) | 1 = 0x21, that is 1 January 1980. A zero
    // here would not be a valid date.
    put16(out, 0x21);
    put32(out, crc32(e.content));
    put32(out, static_cast<std::uint32_t>(data.size()));
    put32(out, static_cast<std::uint32_t>(e.content.size()));
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += data;

    put32(central, 0x02014b50);
    put16(central, (3u << 8) | 63u);  // made on Unix: the high half of the external attributes is the mode
    put16(central, 63);
    put16(central, e.flags);
    put16(central, e.method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc32(e.content));
    put32(central, static_cast<std::uint32_t>(data.size()));
    put32(central, static_cast<std::uint32_t>(e.content.size()));
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, e.mode << 16);
    put32(central, offset);
    central += e.name;
  }
  // Measured before central is appended, since the end record needs the place where the directory
  // starts.
  std::uint32_t central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

// A tarball written with libarchive's own writer (any name, links included).
struct TarEntry {
  std::string name;
  std::string content;
  std::string link_target;  // non-empty: a symbolic link
  unsigned perm = 0644;
};

// ASSERT_EQ returns from this helper alone, so a tarball that cannot be opened marks the test
// failed but the caller goes on.
void make_tarball(const fs::path& path, const std::vector<TarEntry>& entries, bool zstd = false) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  if (zstd)
    archive_write_add_filter_zstd(a);
  else
    archive_write_add_filter_gzip(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.perm);
    if (!e.link_target.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.link_target.c_str());
      archive_entry_set_size(entry, 0);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, entry);
    if (e.link_target.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

bool is_executable(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && (st.st_mode & 0100) != 0;
}

class ExtractArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(target());
    fs::create_directories(scratch());
  }
  fs::path target() const { return dir_.path() / "install"; }
  fs::path scratch() const { return dir_.path() / "scratch"; }
  fs::path archive_path() const { return dir_.path() / "download.zip"; }

  dorv::testing::TempDir dir_;
};

}  // namespace

TEST_F(ExtractArchive, ReadsEveryZipMethodButDeflate64AndRestoresTheExecutableBit) {
  const std::string content(5000, 'x');
  std::string deflated = compress_with(scratch(), "gzip -n -c", content);
  // gzip -n stores no name, so the header is exactly 10 bytes, and the trailer is 8 (CRC and
  // length): 10 + 8 = 18 bytes dropped.
  deflated = deflated.substr(10, deflated.size() - 18);  // raw DEFLATE inside the gzip wrapper
  std::string lzma_alone = compress_with(scratch(), "xz --format=lzma -c", content);
  // An .lzma file starts with 5 property bytes and an 8-byte size, 13 in all. ZIP wants a 2-byte
  // version, a 2-byte property length (05 00) and the 5 properties before the stream, so the size
  // is cut out. The explicit length 4 keeps the trailing zero byte in the string. Flag 0x0002 in
  // the lzma case says that the stream ends with an end marker.
  std::string lzma = std::string("\x09\x14\x05\x00", 4) + lzma_alone.substr(0, 5) + lzma_alone.substr(13);

  struct Case {
    const char* label;
    ZipEntry entry;
  };
  const std::vector<Case> cases = {
      {"stored", {"bin/ollama", content, 0, "", 0100755}},
      {"deflate", {"bin/ollama", content, 8, deflated, 0100755}},
      {"bzip2", {"bin/ollama", content, 12, compress_with(scratch(), "bzip2 -c", content), 0100755}},
      {"lzma", {"bin/ollama", content, 14, lzma, 0100755, 0x0002}},
      {"xz", {"bin/ollama", content, 95, compress_with(scratch(), "xz -c", content), 0100755}},
      {"zstd", {"bin/ollama", content, 93, compress_with(scratch(), "zstd -q -c", content), 0100755}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Emptied for each method, or the bin/ollama of the previous case could satisfy the checks.
    fs::remove_all(target());
    fs::create_directories(target());
    write_file(archive_path(), make_zip({c.entry, {"lib/readme.txt", "plain"}}));
    auto result = extract_archive(archive_path(), target());
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(read_file(target() / "bin/ollama"), content);
    EXPECT_TRUE(is_executable(target() / "bin/ollama"));
    EXPECT_FALSE(is_executable(target() / "lib/readme.txt"));
  }

  write_file(archive_path(), make_zip({{"ollama", content, 9, std::string(100, '\x55')}}));
  auto deflate64 = extract_archive(archive_path(), target());
  ASSERT_FALSE(deflate64.ok());
  EXPECT_EQ(deflate64.error().rfind("Extract copy error: ", 0), 0u) << deflate64.error();
}

TEST_F(ExtractArchive, SkipsTraversalNamesAndUnpacksTheRest) {
  // sub/../../up.txt climbs from install/sub to the folder above install, where up.txt is looked
  // for below. Backslashes count as separators: the abs2.txt entry is refused as absolute, while
  // the win entry becomes win/path.txt.
  write_file(archive_path(), make_zip({
                                 {"../evil.txt", "no"},
                                 {"/abs.txt", "no"},
                                 {"\\abs2.txt", "no"},
                                 {"C:/drive.txt", "no"},
                                 {"sub/../../up.txt", "no"},
                                 {"models/", ""},
                                 {"win\\path.txt", "yes"},
                                 {"good/file.txt", "yes"},
                             }));
  auto result = extract_archive(archive_path(), target());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(read_file(target() / "good/file.txt"), "yes");
  EXPECT_EQ(read_file(target() / "win/path.txt"), "yes");
  EXPECT_TRUE(fs::is_directory(target() / "models"));
  EXPECT_FALSE(fs::exists(dir_.path() / "evil.txt"));
  EXPECT_FALSE(fs::exists(dir_.path() / "up.txt"));
  EXPECT_FALSE(fs::exists("/abs.txt"));
  // Only what was allowed appeared in the target.
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(target()))
    names.push_back(fs::relative(e.path(), target()).string());
  // Directory iteration has no fixed order. The exact list also covers names without a check of
  // their own, such as C:/drive.txt.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"good", "good/file.txt", "models", "win", "win/path.txt"}));
}

TEST_F(ExtractArchive, KeepsInsideLinksAndNeverWritesThroughALink) {
  fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  write_file(outside / "secret", "untouched");
  // Links planted in the install folder before the unpack (by an earlier archive or anyone else).
  fs::create_symlink(outside, target() / "planted-dir");
  fs::create_symlink(outside / "secret", target() / "planted-file");

  fs::path tarball = dir_.path() / "runtime.tgz";
  // From lib/ollama, ../../bin is install/bin and stays inside; from lib, ../../outside leaves
  // install. self points at the install folder itself and is refused too.
  make_tarball(tarball, {
                            {"lib/ollama/libfoo.so.1", "library"},
                            {"lib/ollama/libfoo.so", "", "libfoo.so.1"},
                            {"lib/ollama/up", "", "../../bin"},
                            {"lib/escape", "", "../../outside"},
                            {"lib/absolute", "", "/etc"},
                            {"self", "", "."},
                            {"planted-dir/secret", "overwritten"},
                            {"planted-file", "replaced"},
                            {"bin/ollama", "#!/bin/sh\n", "", 0755},
                        });
  auto result = extract_archive(tarball, target());
  ASSERT_TRUE(result.ok()) << result.error();

  EXPECT_EQ(read_file(target() / "lib/ollama/libfoo.so"), "library");  // through the kept link
  EXPECT_TRUE(fs::is_symlink(target() / "lib/ollama/up"));
  // symlink_status looks at the link itself; plain exists follows it and would miss a link left
  // dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(target() / "lib/escape")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(target() / "lib/absolute")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(target() / "self")));
  EXPECT_EQ(read_file(outside / "secret"), "untouched");
  EXPECT_FALSE(fs::is_symlink(target() / "planted-file"));
  EXPECT_EQ(read_file(target() / "planted-file"), "replaced");
  EXPECT_TRUE(is_executable(target() / "bin/ollama"));
}

// Each link alone looks one level deep, but walking through another link (or through a name that a
// later entry turns into one) leaves the folder: such links are refused, links through real folders kept.
TEST_F(ExtractArchive, RefusesLinksThatWalkThroughLinks) {
  fs::path tarball = dir_.path() / "chain.tgz";
  // Traced: a/b/up leads to a, so up/../.. goes to a, then install, then the folder above it,
  // although by text alone it ends at a. later fails the same way once c is a link, even though c
  // comes after it in the archive. real/../real/file passes only real folders and ends at
  // a/b/real/file.
  make_tarball(tarball, {
                            {"a/b/up", "", ".."},
                            {"a/b/esc", "", "up/../.."},
                            {"a/b/later", "", "c/../.."},
                            {"a/b/c", "", ".."},
                            {"a/b/real/file", "inside"},
                            {"a/b/through-real", "", "real/../real/file"},
                        });
  auto result = extract_archive(tarball, target());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(fs::is_symlink(target() / "a/b/up"));
  EXPECT_TRUE(fs::is_symlink(target() / "a/b/c"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(target() / "a/b/esc")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(target() / "a/b/later")));
  EXPECT_EQ(read_file(target() / "a/b/through-real"), "inside");
}

TEST_F(ExtractArchive, ReadsZstdTarballs) {
  fs::path tarball = dir_.path() / "runtime.tar.zst";
  make_tarball(tarball, {{"bin/ollama", "binary", "", 0755}}, /*zstd=*/true);
  auto result = extract_archive(tarball, target());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(read_file(target() / "bin/ollama"), "binary");
}

TEST_F(ExtractArchive, ReportsOpenAndFormatFailures) {
  auto missing = extract_archive(dir_.path() / "absent.zip", target());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Failed to open archive: No such file or directory");

  write_file(archive_path(), "this is not an archive at all, just some text");
  auto garbage = extract_archive(archive_path(), target());
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error().rfind("Invalid zip archive: ", 0), 0u) << garbage.error();
}

TEST_F(ExtractArchive, UnpackingOverARunningExecutableFails) {
  fs::create_directories(target() / "bin");
  // A real binary is needed: the kernel keeps a running executable from being opened for writing,
  // but not a running script.
  fs::copy_file("/bin/sleep", target() / "bin/ollama");
  auto running = dorv::platform::ChildProcess::spawn({.program = target() / "bin/ollama", .args = {"30"}});
  ASSERT_TRUE(running.ok()) << running.error();
  fs::path tarball = dir_.path() / "runtime.tgz";
  make_tarball(tarball, {{"bin/ollama", "new build", "", 0755}});
  auto result = extract_archive(tarball, target());
  ASSERT_FALSE(result.ok());
  // This error shows the existing file being opened in place; removing it first would let the new
  // one be created.
  EXPECT_EQ(result.error(), "Extract file create error: Text file busy");
}
