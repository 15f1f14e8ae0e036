// DAT files: the two readers (Logiqx XML over the platform's XML library, ClrMamePro over the
// project's own tokenizer), the matching of an image against them, the proof a DAT gives and the
// guarded reading of DAT files. The fixtures are written here; the games are invented. app_tests
// runs under Wine too, where the XML reader is XmlLite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/catalogue_source.h"
#include "app/dat_source.h"
#include "app/image_name.h"
#include "rom/dat.h"
#include "rom/hashes.h"
#include "tests/support/scratch_test.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace cartdump {
namespace {

namespace fs = std::filesystem;

std::string hex(const uint8_t* bytes, size_t count) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

struct Hex {
  std::string crc, md5, sha1, sha256;
};

Hex hex_of(const RomHashes& h) {
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", h.crc32);
  return {crc, hex(h.md5.data(), h.md5.size()), hex(h.sha1.data(), h.sha1.size()), hex(h.sha256.data(), h.sha256.size())};
}

// An invented image of 64 KiB in big order, and the same bytes byte-swapped.
struct Images {
  std::vector<uint8_t> big, swapped;
  DatImage image;  // written big-endian, hashes in big and byte-swapped order
  Hex big_hex, swapped_hex;
};

Images make_images(uint8_t seed) {
  Images out;
  out.big.resize(64 * 1024);
  uint32_t x = 0x9e3779b9u * (seed + 1u);
  for (uint8_t& b : out.big) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  out.big[0] = 0x80, out.big[1] = 0x37, out.big[2] = 0x12, out.big[3] = 0x40;
  out.swapped = out.big;
  for (size_t i = 0; i + 1 < out.swapped.size(); i += 2) std::swap(out.swapped[i], out.swapped[i + 1]);
  out.image.size = out.big.size();
  out.image.written = RomByteOrder::big;
  out.image.orders = dat_order_bit(RomByteOrder::big) | dat_order_bit(RomByteOrder::byteswapped);
  rom_hashes_of(out.big.data(), static_cast<uint32_t>(out.big.size()), &out.image.hashes[size_t(RomByteOrder::big)]);
  rom_hashes_of(out.swapped.data(), static_cast<uint32_t>(out.swapped.size()),
                &out.image.hashes[size_t(RomByteOrder::byteswapped)]);
  out.big_hex = hex_of(out.image.hashes[size_t(RomByteOrder::big)]);
  out.swapped_hex = hex_of(out.image.hashes[size_t(RomByteOrder::byteswapped)]);
  return out;
}

// One rom line's attributes, in either format.
struct RomSpec {
  std::string name;
  std::string size;  // empty: not given
  std::string crc, md5, sha1, status;
};

std::string logiqx(const std::string& header, const std::vector<RomSpec>& roms, const std::string& game = "Invented Racer") {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<!DOCTYPE datafile PUBLIC \"-//Invented//DTD Datafile//EN\" \"http://127.0.0.1:9/datafile.dtd\">\n"
                     "<datafile>\n  <header>\n    <name>" +
                     header + "</name>\n    <version>20260401</version>\n  </header>\n  <game name=\"" + game +
                     "\">\n    <description>" + game + " &amp; Friends</description>\n";
  for (const RomSpec& r : roms) {
    text += "    <rom name=\"" + r.name + "\"";
    if (!r.size.empty()) text += " size=\"" + r.size + "\"";
    if (!r.crc.empty()) text += " crc=\"" + r.crc + "\"";
    if (!r.md5.empty()) text += " md5=\"" + r.md5 + "\"";
    if (!r.sha1.empty()) text += " sha1=\"" + r.sha1 + "\"";
    if (!r.status.empty()) text += " status=\"" + r.status + "\"";
    text += "/>\n";
  }
  return text + "  </game>\n</datafile>\n";
}

std::string clrmamepro(const std::string& header, const std::vector<RomSpec>& roms,
                       const std::string& game = "Invented Racer") {
  std::string text = "clrmamepro (\n\tname \"" + header + "\"\n\tversion 20260401\n)\n\ngame (\n\tname \"" + game +
                     "\"\n\tdescription \"" + game + " & Friends\"\n";
  for (const RomSpec& r : roms) {
    text += "\trom ( name \"" + r.name + "\"";
    if (!r.size.empty()) text += " size " + r.size;
    if (!r.crc.empty()) text += " crc " + r.crc;
    if (!r.md5.empty()) text += " md5 " + r.md5;
    if (!r.sha1.empty()) text += " sha1 " + r.sha1;
    if (!r.status.empty()) text += " flags " + r.status;
    text += " )\n";
  }
  return text + ")\n";
}

Dat parse(const std::string& text, int expected = 1) {
  Dat dat;
  DatError error;
  EXPECT_EQ(dat_parse(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &dat, &error), expected)
      << "line " << error.line << ": " << error.text;
  return dat;
}

using Writer = std::string (*)(const std::string&, const std::vector<RomSpec>&, const std::string&);
struct FormatCase {
  const char* name;
  Writer write;
  DatFormat format;
};
const FormatCase kFormats[] = {{"Logiqx", logiqx, DatFormat::logiqx}, {"ClrMamePro", clrmamepro, DatFormat::clrmamepro}};

// Both formats read into the same model: the header, the game, several roms, the fields each gives;
// a value that cannot be read counts as not given.
TEST(DatRead, BothFormatsGiveTheSameModel) {
  const Images im = make_images(1);
  for (const FormatCase& format : kFormats) {
    SCOPED_TRACE(format.name);
    const Dat dat = parse(format.write("Nintendo - Nintendo 64 (BigEndian)",
                                       {{"Invented Racer (World).z64", "65536", im.big_hex.crc, im.big_hex.md5,
                                         im.big_hex.sha1, "verified"},
                                        {"Invented Racer (Beta).z64", "65536", "", im.big_hex.md5, "", ""},
                                        {"Invented Racer (Bad).z64", "64k", "xyz", "0123", im.big_hex.sha1, ""}},
                                       "Invented Racer"));
    EXPECT_EQ(dat.format, format.format);
    EXPECT_EQ(dat.name, "Nintendo - Nintendo 64 (BigEndian)");
    EXPECT_EQ(dat.version, "20260401");
    ASSERT_EQ(dat.games.size(), 1u);
    EXPECT_EQ(dat.games[0].name, "Invented Racer");
    EXPECT_EQ(dat.games[0].description, "Invented Racer & Friends");
    ASSERT_EQ(dat.games[0].roms.size(), 3u);
    const DatRom& full = dat.games[0].roms[0];
    EXPECT_EQ(full.name, "Invented Racer (World).z64");
    EXPECT_EQ(full.size, 65536u);
    EXPECT_EQ(full.status, "verified");
    EXPECT_EQ(full.fields, kDatSize | kDatCrc | kDatMd5 | kDatSha1);
    EXPECT_EQ(full.crc32, im.image.hashes[0].crc32);
    EXPECT_EQ(full.sha1, im.image.hashes[0].sha1);
    EXPECT_EQ(dat.games[0].roms[1].fields, kDatSize | kDatMd5) << "missing attributes are not given";
    EXPECT_EQ(dat.games[0].roms[1].status, "");
    EXPECT_EQ(dat.games[0].roms[2].fields, kDatSha1) << "a size, CRC or MD5 that cannot be read is not given";
  }
}

// An image matches by SHA-1 and size, else MD5 and size, else CRC-32 and size, in the byte order the
// DAT's header names (neither: big order and the order written); a rom whose size or any hash differs
// does not match; a rom without size matches nothing.
TEST(DatMatch, ByTheStrongestHashInTheDatsOrder) {
  const Images im = make_images(2);
  const std::string size = "65536";
  struct Case {
    const char* what;
    const char* header;
    bool swapped_hashes;  // the rom lists the byte-swapped image's hashes
    bool crc, md5, sha1;  // which hashes the rom gives
    std::string rom_size;
    DatMatchKind by;  // none: no match
    RomByteOrder order;
  };
  const Case cases[] = {
      {"SHA-1", "Nintendo - Nintendo 64 (BigEndian)", false, true, true, true, size, DatMatchKind::sha1, RomByteOrder::big},
      {"MD5", "Nintendo - Nintendo 64 (BigEndian)", false, true, true, false, size, DatMatchKind::md5, RomByteOrder::big},
      {"CRC-32", "Nintendo - Nintendo 64 (BigEndian)", false, true, false, false, size, DatMatchKind::crc32,
       RomByteOrder::big},
      {"byte-swapped DAT", "Nintendo - Nintendo 64 (ByteSwapped)", true, true, true, true, size, DatMatchKind::sha1,
       RomByteOrder::byteswapped},
      {"byte-swapped DAT, big hashes", "Nintendo - Nintendo 64 (Byte-Swapped)", false, true, true, true, size,
       DatMatchKind::none, RomByteOrder::big},
      {"big DAT, swapped hashes", "Nintendo - Nintendo 64 (Big Endian)", true, true, true, true, size,
       DatMatchKind::none, RomByteOrder::big},
      {"neutral DAT, big hashes", "Invented Console", false, false, true, false, size, DatMatchKind::md5,
       RomByteOrder::big},
      {"neutral DAT, swapped hashes: not the order written", "Invented Console", true, false, true, false, size,
       DatMatchKind::none, RomByteOrder::big},
      {"another size", "Nintendo - Nintendo 64 (BigEndian)", false, true, true, true, "65537", DatMatchKind::none,
       RomByteOrder::big},
      {"no size", "Nintendo - Nintendo 64 (BigEndian)", false, true, true, true, "", DatMatchKind::none,
       RomByteOrder::big},
  };
  for (const FormatCase& format : kFormats) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(format.name) + ": " + c.what);
      const Hex& h = c.swapped_hashes ? im.swapped_hex : im.big_hex;
      const Dat dat = parse(format.write(c.header,
                                         {{"Invented Racer.z64", c.rom_size, c.crc ? h.crc : "", c.md5 ? h.md5 : "",
                                           c.sha1 ? h.sha1 : "", ""}},
                                         "Invented Racer"));
      const std::vector<DatMatch> matches = dat_match(dat, im.image);
      if (c.by == DatMatchKind::none) {
        EXPECT_TRUE(matches.empty());
        continue;
      }
      ASSERT_EQ(matches.size(), 1u);
      EXPECT_EQ(matches[0].by, c.by);
      EXPECT_EQ(matches[0].order, c.order);
    }
  }
  // One hash that differs among those given: no match, even when a stronger one agrees.
  std::string wrong_crc = im.big_hex.crc;
  wrong_crc[0] = wrong_crc[0] == '0' ? '1' : '0';
  const Dat mixed = parse(logiqx("Invented Console", {{"x", size, wrong_crc, im.big_hex.md5, im.big_hex.sha1, ""}}));
  EXPECT_TRUE(dat_match(mixed, im.image).empty());
  // A neutral DAT and a byte-swapped image: the image as written matches.
  DatImage written_swapped = im.image;
  written_swapped.written = RomByteOrder::byteswapped;
  const Dat neutral = parse(clrmamepro("Invented Console", {{"x", size, "", im.swapped_hex.md5, "", ""}}, "G"));
  const std::vector<DatMatch> as_written = dat_match(neutral, written_swapped);
  ASSERT_EQ(as_written.size(), 1u);
  EXPECT_EQ(as_written[0].order, RomByteOrder::byteswapped);
}

// Hostile or broken files: refused with a clear reason and the line, or read for what is sound;
// nothing fetched, no entity expanded, never a crash or a hang.
TEST(DatRead, HostileFilesAreRefusedOrReadForWhatIsSound) {
  const std::string huge(2 * 1024 * 1024, 'A');
  struct Case {
    const char* what;
    std::string text;
    bool read;                 // read (true) or refused
    std::string error_has;     // in the refusal's text, when refused
    size_t games;              // when read
  };
  const Case cases[] = {
      {"external entity",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile [\n<!ENTITY x SYSTEM \"file:///etc/hostname\">\n]>\n"
       "<datafile><game name=\"&x;\"/></datafile>\n",
       false, "DOCTYPE", 0},
      {"entity expansion bomb",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile [\n<!ENTITY a \"aaaaaaaaaa\">\n<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n]>\n"
       "<datafile><game name=\"&d;&d;&d;&d;\"/></datafile>\n",
       false, "DOCTYPE", 0},
      {"undeclared entity", "<datafile><game name=\"&x;\"/></datafile>\n", false, "", 0},
      {"DOCTYPE after a comment, with an internal subset",
       "<!-- invented -->\n<!DOCTYPE datafile [<!ENTITY x \"y\">]>\n<datafile/>\n", false, "DOCTYPE", 0},
      {"truncated XML", "<datafile>\n<game name=\"Invented\">\n<rom name=\"a\" size=\"4\" crc=\"1234", false, "", 0},
      {"mismatched tags", "<datafile>\n<game name=\"Invented\"></datafile>", false, "", 0},
      {"another root", "<catalog><game name=\"Invented\"/></catalog>", false, "root", 0},
      {"a huge attribute", "<datafile><game name=\"" + huge + "\"><rom name=\"r\" size=\"1\" crc=\"" + huge +
                               "\"/></game></datafile>", true, "", 1},
      {"deep nesting", std::string(5000, '<') + "x>", false, "", 0},
      {"elements nested too deep", "<datafile>" + [] {
         std::string s;
         for (int i = 0; i < 200; ++i) s += "<e>";
         for (int i = 0; i < 200; ++i) s += "</e>";
         return s;
       }() + "</datafile>", false, "", 0},
      {"ClrMamePro, a quote not closed", "clrmamepro ( name \"Invented )\ngame ( name \"x\" )\n", false, "quote", 0},
      {"ClrMamePro, cut short", "clrmamepro ( name \"Invented\" )\ngame ( name \"x\" rom ( name a size 4", false,
       "ends inside", 0},
      {"ClrMamePro, too deep", "game " + std::string(200, '(') , false, "", 0},
      {"ClrMamePro, a key without value", "game ( name )", false, "value", 0},
      {"ClrMamePro, other blocks passed over",
       "clrmamepro ( name \"Invented\" )\nemulator ( name \"x\" list ( a b ) )\nmachine ( name \"y\" rom ( name r size 1 crc 0 ) )\n",
       true, "", 1},
      {"neither format", "just some words\n", false, "neither", 0},
      {"empty", "", false, "neither", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dat dat;
    dat.name = "left over";
    DatError error;
    const int read = dat_parse(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size(), &dat, &error);
    EXPECT_EQ(read, c.read ? 1 : 0) << error.text;
    if (c.read) {
      EXPECT_EQ(dat.games.size(), c.games);
    } else {
      EXPECT_TRUE(dat.games.empty() && dat.name.empty()) << "a refused file leaves nothing";
      EXPECT_FALSE(error.text.empty());
      EXPECT_NE(error.text.find(c.error_has), std::string::npos) << error.text;
    }
  }
  // What the entity would have read never shows, whatever was refused.
  const std::string truncated = "<datafile>\n<game name=\"Invented\">\n<rom";
  Dat dat;
  DatError error;
  EXPECT_EQ(dat_parse(reinterpret_cast<const uint8_t*>(truncated.data()), truncated.size(), &dat, &error), 0);
  EXPECT_GE(error.line, 2u) << "the line where it broke: " << error.text;
}

// Several DATs: every match is listed, the first good one is the verdict; a bad dump alone makes
// the image suspect; a DAT match by SHA-1 or MD5 and size to a good rom proves the image, CRC-32
// alone or a bad dump does not.
TEST(DatFindings, EveryMatchListedTheFirstGoodIsTheVerdictAndProof) {
  const Images im = make_images(3);
  const auto file = [](const std::string& text) {
    DatFile f;
    f.path = "invented.dat";
    f.loaded = true;
    f.dat = parse(text);
    return f;
  };
  const std::string size = "65536";
  struct Case {
    const char* what;
    std::vector<std::string> dats;
    size_t matches;
    int verdict;
    bool suspect;
    const char* proven_by;  // empty: not proven
  };
  const std::string bad = logiqx("N64 (BigEndian)", {{"Bad.z64", size, "", im.big_hex.md5, "", "baddump"}}, "Bad Game");
  const std::string nodump = clrmamepro("N64 (BigEndian)", {{"No.z64", size, "", "", im.big_hex.sha1, "nodump"}}, "No");
  const std::string good_sha1 =
      clrmamepro("N64 (ByteSwapped)", {{"Good.v64", size, "", "", im.swapped_hex.sha1, ""}}, "Good Game");
  const std::string crc_only = logiqx("N64 (BigEndian)", {{"Crc.z64", size, im.big_hex.crc, "", "", ""}}, "Crc Game");
  const std::string other = logiqx("N64 (BigEndian)", {{"Other.z64", size, "", std::string(32, '0'), "", ""}}, "O");
  const Case cases[] = {
      {"none", {other}, 0, -1, false, ""},
      {"a bad dump alone", {bad}, 1, -1, true, ""},
      {"bad, nodump, then good", {bad, nodump, good_sha1}, 3, 2, false, "Good Game"},
      {"CRC-32 alone: good, not proof", {crc_only}, 1, 0, false, ""},
      {"CRC-32 first, then SHA-1", {crc_only, good_sha1}, 2, 0, false, "Good Game"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DatSources sources;
    for (const std::string& text : c.dats) sources.files.push_back(file(text));
    const DatFindings findings = find_in_dats(sources, im.image);
    EXPECT_EQ(findings.matches.size(), c.matches);
    EXPECT_EQ(findings.verdict, c.verdict);
    EXPECT_EQ(findings.suspect(), c.suspect);
    const ImageProof proof = prove_image({.dats = &sources}, im.image, im.image.size);
    EXPECT_EQ(proof.name, c.proven_by);
    if (proof.proven()) {
      EXPECT_EQ(proof.source.rfind("the DAT N64 (ByteSwapped) (20260401)", 0), 0u) << proof.source;
    }
    // Another size is never proven.
    EXPECT_FALSE(prove_image({.dats = &sources}, im.image, im.image.size + 1).proven());
  }
}

class DatFileTest : public test::ScratchTest {
 protected:
  DatFileTest() : ScratchTest("dat_scratch") {}
  void write(const fs::path& path, const std::string& text) const { std::ofstream(path, std::ios::binary) << text; }
};

// The guarded open: a missing file, a folder, a FIFO, a file past the bound and a broken DAT are
// each refused with the reason; a named one stops the loading, a folder's is kept with its problem.
TEST_F(DatFileTest, UnreadableFilesSayWhy) {
  const std::string good = clrmamepro("Invented (BigEndian)", {{"r", "1", "00", "", "", ""}}, "G");
  write(dir_ / "good.dat", good);
  write(dir_ / "broken.xml", "<datafile>\n<game>\n");
  fs::create_directories(dir_ / "folder.dat");
  write(dir_ / "big.dat", "");
  fs::resize_file(dir_ / "big.dat", kDatFileLimit + 1);
  struct Case {
    std::string name;
    std::string problem_has;
  };
  std::vector<Case> cases = {{"missing.dat", ""}, {"folder.dat", "directory"}, {"big.dat", "larger than 32 MiB"},
                             {"broken.xml", "line"}};
#ifndef _WIN32
  ASSERT_EQ(mkfifo((dir_ / "fifo.dat").string().c_str(), 0600), 0);
  cases.push_back({"fifo.dat", "FIFO"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DatFile file;
    EXPECT_FALSE(load_dat((dir_ / c.name).string(), file));
    EXPECT_FALSE(file.loaded);
    EXPECT_NE(file.problem.find(c.problem_has), std::string::npos) << file.problem;
    EXPECT_FALSE(file.problem.empty());
  }
  DatFile file;
  ASSERT_TRUE(load_dat((dir_ / "good.dat").string(), file)) << file.problem;
  EXPECT_EQ(file.dat.name, "Invented (BigEndian)");

  // A folder: its *.dat and *.xml in name order; those that cannot be read are kept with their problem.
  DatSources sources;
  EXPECT_TRUE(load_dats({}, {dir_.string(), (dir_ / "none").string()}, sources));
  std::vector<std::string> loaded, refused;
  for (const DatFile& f : sources.files) (f.loaded ? loaded : refused).push_back(fs::path(f.path).filename().string());
  EXPECT_EQ(loaded, std::vector<std::string>{"good.dat"});
  EXPECT_NE(std::find(refused.begin(), refused.end(), "broken.xml"), refused.end());
  EXPECT_EQ(std::find(refused.begin(), refused.end(), "folder.dat"), refused.end()) << "folders are not DAT files";
  // A named one that cannot be read stops the run, last in the list.
  DatSources named;
  EXPECT_FALSE(load_dats({(dir_ / "good.dat").string(), (dir_ / "broken.xml").string()}, {}, named));
  ASSERT_EQ(named.files.size(), 2u);
  EXPECT_EQ(fs::path(named.files.back().path).filename(), "broken.xml");
}

// The name of an image in a folder: the DAT's rom name without its extension, else the catalogue's,
// else the header's, else DumpNM; the extension of the order written; characters either system
// forbids replaced.
TEST(ImageFileName, TheBestNameMadeFit) {
  struct Case {
    ImageNames names;
    RomByteOrder order;
    const char* expected;
  };
  const Case cases[] = {
      {{"Invented Racer (World).z64", "Invented Racer (U) [!]", "INVENTED (NIRE, v0)"}, RomByteOrder::big,
       "Invented Racer (World).z64"},
      {{"Invented Racer (World).z64", "", ""}, RomByteOrder::byteswapped, "Invented Racer (World).v64"},
      {{"", "Invented: Racer? <U> [!]", "x"}, RomByteOrder::little, "Invented_ Racer_ _U_ [!].n64"},
      {{"", "", "INVENTED (NIRE, v1)"}, RomByteOrder::wordswapped, "INVENTED (NIRE, v1).n64"},
      {{"  ", "", "con"}, RomByteOrder::big, "con_.z64"},
      {{"", "", ""}, RomByteOrder::big, "Dump16M.z64"},
      {{"a/b\\c|d*e\x01", "", ""}, RomByteOrder::big, "a_b_c_d_e_.z64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(image_file_name(c.names, 16 * 1024 * 1024, c.order), c.expected);
  }
  EXPECT_LE(fit_file_stem(std::string(1000, 'x')).size(), kMostStemBytes);
}

}  // namespace
}  // namespace cartdump
