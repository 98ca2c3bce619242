/*
 * Checks how the text of a Windows registry export becomes a set of keys that can be searched, and
 * how the file to read is chosen. The parse tests hand text straight to Registry::Parse and query
 * the result with Find and HasKey, so they need no file. The file tests write exports to a
 * temporary folder, name one with SetRegistryFile and read it through Key::Open or Current. They
 * share the chosen path, an environment variable and the loaded registry, which the fixture resets
 * after each test. Parse throws on text it refuses, whereas loading from a file gives an empty
 * registry and a text from LastLoadProblem.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "common/temp_folder.h"
#include "core/error.h"
#include "platform/codepage/codepage.h"

namespace tw::registry {
namespace {

std::string Utf16File(const std::string& utf8) {
  const Bytes body = codepage::FromUtf8(utf8, codepage::kUtf16LE, codepage::Unmappable::Fail);
  // The bytes FF FE mark UTF-16 little-endian. The body is built from iterators because every
  // ASCII character brings a zero byte, at which a C string would end.
  return "\xFF\xFE" + std::string(body.begin(), body.end());
}

// Several tests share this sample. It spells one key both TarnWick and Tarnwick, breaks a hex
// value over two lines, deletes a value with =- and deletes a key with [-...] after giving it a
// child. It is pure ASCII, so the same text also serves as UTF-8.
const char* const kExport =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; exported for the migration\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\TarnWick\\Ostrelweb]\r\n"
    "\"OstrelPath\"=\"C:\\\\Program Files\\\\Kelvra\\\\ \\\"quoted\\\"\"\r\n"
    "@=\"default text\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick]\r\n"
    "\"EventLogLevel\"=dword:0000000a\r\n"
    "\"EventLogLevel_All\"=dword:ffffffff\r\n"
    "\"Expand\"=hex(2):25,00,54,00,4d,00,50,00,25,00,00,00\r\n"
    "\"Multi\"=hex(7):61,00,00,00,62,00,\\\r\n"
    "  63,00,00,00,00,00\r\n"
    "\"Big\"=hex(b):01,00,00,00,01,00,00,00\r\n"
    "\"Blob\"=hex:de,ad,be,ef\r\n"
    "\"Gone\"=\"soon\"\r\n"
    "\"Gone\"=-\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Removed\\Child]\r\n"
    "\"x\"=\"y\"\r\n"
    "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Removed]\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Legacy]\r\n"
    "\"Where\"=\"redirected\"\r\n";

TEST(RegistryParseTest, ReadsValuesOfAUtf16Export) {
  const Registry reg = Registry::Parse(Utf16File(kExport));
  const Value* path = reg.Find(kLocalMachine, "SOFTWARE\\TarnWick\\Ostrelweb", "OstrelPath");
  ASSERT_NE(path, nullptr);
  // Inside quotes the file doubles each backslash and puts one before each quote; both escapes are
  // undone on reading.
  EXPECT_EQ(path->ToVariant().Str(), "C:\\Program Files\\Kelvra\\ \"quoted\"");
  // The empty name addresses the key's default value, written as @ in the file.
  ASSERT_NE(reg.Find(kLocalMachine, "SOFTWARE\\TarnWick\\Ostrelweb", ""), nullptr);
  EXPECT_EQ(reg.Find(kLocalMachine, "SOFTWARE\\TarnWick\\Ostrelweb", "")->text, "default text");

  const Value* level = reg.Find(kLocalMachine, "SOFTWARE\\Tarnwick", "EventLogLevel");
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->ToVariant().Type(), VarType::Long);
  EXPECT_EQ(level->ToVariant().ToLong(), 10);
  // A DWORD becomes a signed 32-bit Long, so ffffffff reads as -1.
  EXPECT_EQ(reg.Find(kLocalMachine, "SOFTWARE\\Tarnwick", "EventLogLevel_All")->ToVariant().ToLong(), -1);
  // hex(2) holds UTF-16 text: 25 00 is %, 54 00 is T, and so on. The closing zero is dropped and
  // the variable is not expanded.
  EXPECT_EQ(reg.Find(kLocalMachine, "SOFTWARE\\Tarnwick", "Expand")->ToVariant().Str(), "%TMP%");
  // hex(7) is a list of zero-terminated UTF-16 strings closed by an empty one: 61 00, 00 00 gives
  // "a"; 62 00, 63 00, 00 00 gives "bc". The second string runs across the line break, so it is
  // whole only if the lines were joined. Two entries make UBound 1.
  const Variant multi = reg.Find(kLocalMachine, "SOFTWARE\\Tarnwick", "Multi")->ToVariant();
  ASSERT_TRUE(multi.IsList());
  ASSERT_EQ(multi.UBound(), 1);
  EXPECT_EQ(multi.AsList()[1].Str(), "bc");
  // The eight bytes are little-endian: a low half of 1 and a high half of 1 make 4294967296 + 1.
  EXPECT_EQ(reg.Find(kLocalMachine, "SOFTWARE\\Tarnwick", "Big")->ToVariant().ToLongLong(), 4294967297LL);
  EXPECT_EQ(reg.Find(kLocalMachine, "SOFTWARE\\Tarnwick", "Blob")->ToVariant().AsBytes(),
            (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
  EXPECT_EQ(reg.Find(kLocalMachine, "SOFTWARE\\Tarnwick", "Gone"), nullptr);
}

TEST(RegistryParseTest, KeysAndNamesIgnoreCaseAndTrailingBackslash) {
  const Registry reg = Registry::Parse(kExport);  // the same text as UTF-8
  // Each spelling must lead to the one key, whatever its case and with a backslash at either end;
  // the value name is given in lower case as well.
  for (const char* key :
       {"SOFTWARE\\TarnWick\\", "SOFTWARE\\Tarnwick", "software\\TARNWICK", "\\SOFTWARE\\Tarnwick\\"}) {
    const Value* v = reg.Find(kLocalMachine, key, "eventloglevel");
    ASSERT_NE(v, nullptr) << key;
    EXPECT_EQ(v->number, 10u);
  }
  EXPECT_TRUE(reg.HasKey(kLocalMachine, "SOFTWARE"));  // keys above a key exist
  EXPECT_FALSE(reg.HasKey(kCurrentUser, "SOFTWARE\\Tarnwick"));
  // Deleting a key takes its children along, so neither the key nor Child is left.
  EXPECT_FALSE(reg.HasKey(kLocalMachine, "SOFTWARE\\Removed"));
  EXPECT_FALSE(reg.HasKey(kLocalMachine, "SOFTWARE\\Removed\\Child"));
  EXPECT_EQ(reg.Find(kLocalMachine, "SOFTWARE\\Tarnwick", "Missing"), nullptr);
  // A root that the file does not contain gives nullptr, just like a missing key or value.
  EXPECT_EQ(reg.Find(static_cast<Long>(0x80000009u), "SOFTWARE\\Tarnwick", "EventLogLevel"), nullptr);
}

TEST(RegistryParseTest, KeysOf32BitProgramsAreFoundUnderWow6432Node) {
  const Registry reg = Registry::Parse(kExport);
  // The file has this key only below SOFTWARE\\Wow6432Node. The lookup for the plain path must
  // find it there, as Windows redirects 32-bit programs.
  const Value* v = reg.Find(kLocalMachine, "SOFTWARE\\Legacy", "Where");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->text, "redirected");
}

TEST(RegistryParseTest, Regedit4WithWindows1252Text) {
  // This older format is not Unicode: the byte E9 is é in Windows-1252 and must come out as the
  // UTF-8 bytes C3 A9. The lines end in a bare LF, which is accepted too.
  const std::string file =
      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\TarnWick\\Ostrelweb]\n\"OstrelPath\"=\"D:\\\\Kelvra "
      "Caf\xE9\"\n";
  const Registry reg = Registry::Parse(file);
  const Value* v = reg.Find(kLocalMachine, "SOFTWARE\\TarnWick\\Ostrelweb", "OstrelPath");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->text, "D:\\Kelvra Caf\xC3\xA9");
}

TEST(RegistryParseTest, RejectsOtherFiles) {
  // The first line decides: an empty text, a valid key line without a header and a header with
  // another version are all refused.
  for (const char* text :
       {"", "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n", "Windows Registry Editor Version 6.00\n"}) {
    EXPECT_THROW(Registry::Parse(text), TwError) << text;
  }
}

// The description of the error Parse raises for the text ("" when it raises none).
std::string ParseError(std::string_view text) {
  try {
    Registry::Parse(text);
  } catch (const TwError& e) {
    return e.Info().description;
  }
  return {};
}

// Placed behind difficult input, this section shows whether the parser got past it: OstrelPath
// then returns /srv/kelvra.
constexpr std::string_view kLocation =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\TarnWick\\Ostrelweb]\r\n\"OstrelPath\"=\"/srv/kelvra\"\r\n";

std::string OstrelPath(const Registry& reg) {
  const Value* v = reg.Find(kLocalMachine, "SOFTWARE\\TarnWick\\Ostrelweb", "OstrelPath");
  // The marker keeps a missing value apart from one that is present but empty.
  return v == nullptr ? "<absent>" : v->text;
}

TEST(RegistryParseTest, ACommentEndsAtItsLineEvenAfterABackslash) {
  // In a hex value a backslash at the end of a line joins the next line to it. If comments did the
  // same, the first would swallow the key line after it and the second the value "After".
  const std::string file = "REGEDIT4\r\n; folder of the server C:\\Kelvra\\\r\n" + std::string(kLocation) +
                           "; trailing \\\r\n\"After\"=\"kept\"\r\n";
  const Registry reg = Registry::Parse(file);
  EXPECT_EQ(OstrelPath(reg), "/srv/kelvra");
  const Value* after = reg.Find(kLocalMachine, "SOFTWARE\\TarnWick\\Ostrelweb", "After");
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->text, "kept");
}

TEST(RegistryParseTest, HostileFilesAreRefusedWithTheLineAndTheLimit) {
  const std::string header = "REGEDIT4\r\n";
  // The lambda builds a path of 100000 levels, far above the limit of 512.
  const std::string deep = "[HKEY_LOCAL_MACHINE" + [] {
    std::string path;
    for (int i = 0; i < 100000; ++i) path += "\\k";
    return path;
  }() + "]\r\n";
  // The texts are std::string, and the NUL is added as std::string(1, '\\0'), because a plain
  // literal would be cut off at that character. The line in the expected error counts from 1 and
  // includes the header and blank lines.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {header + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\TarnWick\\Ostrelweb]\r\n\"OstrelPath\"=\"/srv" +
           std::string(1, '\0') + "/evil\"\r\n",
       "line 3: the line holds a NUL character"},
      {header + "[HKEY_LOCAL_MACHINE\\SOFT" + std::string(1, '\0') + "WARE]\r\n",
       "line 2: the line holds a NUL character"},
      {header + "\r\n" + deep, "line 3: the key is more than 512 levels deep"},
      {header + "[HKEY_LOCAL_MACHINE\\" + std::string(256, 'k') + "]\r\n",
       "line 2: a key name is longer than 255 characters"},
      {header + "[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n\"" + std::string(16384, 'n') + "\"=\"v\"\r\n",
       "line 3: the value name is longer than 16383 characters"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseError(c.text), c.error) << c.text.substr(0, 80);

  // At the limits themselves the file is read.
  std::string keyAtLimit = "HKEY_LOCAL_MACHINE";
  std::string pathAtLimit;
  // The first name has 255 characters and the others one each, so one path reaches both the name
  // limit and the depth limit. The root key does not count as a level.
  for (size_t i = 0; i < kMaxKeyDepth; ++i)
    pathAtLimit += (i ? "\\" : "") + std::string(i == 0 ? 255 : 1, 'k');
  const Registry reg = Registry::Parse(header + "[" + keyAtLimit + "\\" + pathAtLimit + "]\r\n\"" +
                                       std::string(16383, 'n') + "\"=\"v\"\r\n");
  // The name is stored as 16383 times n and looked up as N, so ignoring case must also work at
  // full length.
  const Value* v = reg.Find(kLocalMachine, pathAtLimit, std::string(16383, 'N'));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->text, "v");
}

// 20,000 removals took minutes when every removal searched all keys; time and memory growth are
// measured in bench/platform/registry_bench.cpp.
TEST(RegistryParseTest, ManyRemovalsAndBlankLinesAreRead) {
  std::string removals = "REGEDIT4\r\n";
  for (int i = 0; i < 20000; ++i)
    removals += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Many\\K" + std::to_string(i) + "]\r\n";
  for (int i = 0; i < 20000; ++i)
    removals += "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Many\\K" + std::to_string(i) + "]\r\n";
  removals += kLocation;
  const Registry reg = Registry::Parse(removals);
  // The parent stays although all its children are gone; the first and the last child are checked
  // as samples.
  EXPECT_TRUE(reg.HasKey(kLocalMachine, "SOFTWARE\\Many"));
  EXPECT_FALSE(reg.HasKey(kLocalMachine, "SOFTWARE\\Many\\K0"));
  EXPECT_FALSE(reg.HasKey(kLocalMachine, "SOFTWARE\\Many\\K19999"));
  EXPECT_EQ(OstrelPath(reg), "/srv/kelvra");

  std::string lineEnds = "REGEDIT4";
  // 4 << 20 gives 4194304 line ends. The first closes the header and the others are blank lines
  // before the section.
  lineEnds.append(std::size_t{4} << 20, '\n');
  lineEnds += kLocation;
  EXPECT_EQ(OstrelPath(Registry::Parse(lineEnds)), "/srv/kelvra");
}

TEST(RegistryParseTest, ARemovedKeyLeavesTheKeysAboveIt) {
  // Deleting A\\B takes C with it but leaves A. Deleting a key that was never there is no error
  // and must not create the keys on its path.
  const Registry reg = Registry::Parse(
      "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B\\C]\r\n\"x\"=\"y\"\r\n[-HKEY_LOCAL_"
      "MACHINE\\SOFTWARE\\A\\B]\r\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Never\\There]\r\n");
  EXPECT_TRUE(reg.HasKey(kLocalMachine, "SOFTWARE\\A"));
  EXPECT_FALSE(reg.HasKey(kLocalMachine, "SOFTWARE\\A\\B"));
  EXPECT_FALSE(reg.HasKey(kLocalMachine, "SOFTWARE\\Never"));
}

class RegistryFileTest : public ::testing::Test {
 protected:
  // The path and the variable are cleared before Reload, so that no later test sees a registry
  // read from this test's temporary folder.
  void TearDown() override {
    SetRegistryFile("");
    ::unsetenv("TW_REGISTRY_FILE");
    Reload();
  }
  test::TempFolder tmp;
};

TEST_F(RegistryFileTest, FileIsChosenBySettingThenEnvironmentThenDefault) {
  ::unsetenv("TW_REGISTRY_FILE");
  // An empty path means that none is set, which lets the environment variable and then the default
  // take effect. The variable is still set when /from/shell.reg wins below.
  SetRegistryFile("");
  EXPECT_EQ(RegistryFilePath(), "/etc/twlumtokelvra/registry.reg");
  ::setenv("TW_REGISTRY_FILE", "/from/env.reg", 1);
  EXPECT_EQ(RegistryFilePath(), "/from/env.reg");
  SetRegistryFile("/from/shell.reg");
  EXPECT_EQ(RegistryFilePath(), "/from/shell.reg");
}

TEST_F(RegistryFileTest, CurrentFollowsTheFileAndKeyReadsDwords) {
  test::WriteFile(tmp.Path() / "a.reg", kExport);
  SetRegistryFile(tmp / "a.reg");
  // A leading backslash and a forward slash as separator are both accepted in the path.
  auto key = Key::Open(kLocalMachine, "\\SOFTWARE/Tarnwick");
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->ReadDword("EventLogLevel"), 10);
  EXPECT_EQ(key->ReadDword("Expand"), std::nullopt);  // not a DWORD
  EXPECT_EQ(key->ReadDword("Missing"), std::nullopt);
  EXPECT_EQ(key->Read("Expand").Str(), "%TMP%");
  EXPECT_FALSE(Key::Open(kLocalMachine, "SOFTWARE\\Nothing").has_value());

  // Another file: read again.
  test::WriteFile(tmp.Path() / "b.reg",
                  "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick]\n\"EventLogLevel\"=dword:00000004\n");
  SetRegistryFile(tmp / "b.reg");
  // The value is 4 and no longer 10 without a Reload: naming another file is enough. A change
  // inside the same file needs the Reload further down.
  EXPECT_EQ(Key::Open(kLocalMachine, "SOFTWARE\\Tarnwick")->ReadDword("EventLogLevel"), 4);
  // The same file changed on disk: read again after Reload.
  test::WriteFile(tmp.Path() / "b.reg",
                  "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick]\n\"EventLogLevel\"=dword:00000008\n");
  Reload();
  EXPECT_EQ(Key::Open(kLocalMachine, "SOFTWARE\\Tarnwick")->ReadDword("EventLogLevel"), 8);
}

TEST_F(RegistryFileTest, MissingOrBrokenFileIsAnEmptyRegistry) {
  SetRegistryFile(tmp / "missing.reg");
  EXPECT_FALSE(Current()->HasKey(kLocalMachine, "SOFTWARE"));
  // A missing file is a normal state and leaves no problem text, whereas a file that exists but
  // cannot be used leaves one. In both cases the registry is empty.
  EXPECT_EQ(LastLoadProblem(), "");
  test::WriteFile(tmp.Path() / "broken.reg", "not a registry file");
  SetRegistryFile(tmp / "broken.reg");
  EXPECT_FALSE(Current()->HasKey(kLocalMachine, "SOFTWARE"));
  // Current is asked before LastLoadProblem at each step, so the text belongs to the file just
  // named.
  EXPECT_NE(LastLoadProblem().find("broken.reg"), std::string::npos);

  // A folder, a file beyond the size limit (sparse: nothing is written) and a NUL in a value: each is
  // a problem with a text that says what is wrong, never an exception of the file stream.
  std::filesystem::create_directory(tmp.Path() / "folder.reg");
  SetRegistryFile(tmp / "folder.reg");
  EXPECT_FALSE(Current()->HasKey(kLocalMachine, "SOFTWARE"));
  EXPECT_NE(LastLoadProblem().find("not a regular file"), std::string::npos) << LastLoadProblem();
  test::WriteFile(tmp.Path() / "huge.reg", "REGEDIT4\r\n");
  // One byte over the limit is enough to be refused.
  std::filesystem::resize_file(tmp.Path() / "huge.reg", kMaxFileBytes + 1);
  SetRegistryFile(tmp / "huge.reg");
  EXPECT_FALSE(Current()->HasKey(kLocalMachine, "SOFTWARE"));
  EXPECT_NE(LastLoadProblem().find("larger than 256 MiB"), std::string::npos) << LastLoadProblem();
  test::WriteFile(tmp.Path() / "nul.reg",
                  "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\TarnWick\\Ostrelweb]\r\n"
                  "\"OstrelPath\"=\"/srv" +
                      std::string(1, '\0') + "x\"\r\n");
  SetRegistryFile(tmp / "nul.reg");
  // The key line before the bad value was valid, yet nothing of the file is kept: a file is taken
  // whole or not at all.
  EXPECT_FALSE(Current()->HasKey(kLocalMachine, "SOFTWARE"));
  EXPECT_EQ(LastLoadProblem(), tmp / "nul.reg" + ": line 3: the line holds a NUL character");
}

}  // namespace
}  // namespace tw::registry
