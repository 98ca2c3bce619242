/*
 * Exercises a reader of exported registry text in two ways. The parse tests pass text straight to
 * Registry::Parse and query the result with Find and HasKey. The file tests go through
 * process-wide state: a setting or an environment variable picks the path, Current and Key::Open
 * read from that file, and Reload makes changed contents visible. That state outlives a test, so
 * the fixture resets it each time.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/error.h"
#include "helpers/temp_folder.h"
#include "platform/codepage/codepage.h"

namespace tw::registry {
namespace {

// Puts FF FE, the little-endian byte order mark, before the encoded text, so a leading "W" follows
// it as 57 00.
std::string Utf16File(const std::string& utf8) {
  const Bytes body = codepage::FromUtf8(utf8, codepage::kUtf16LE, codepage::Unmappable::Fail);
  return "\xFF\xFE" + std::string(body.begin(), body.end());
}

// Order matters in this text: "Gone" is set and then deleted, and Removed\Child is created before
// its parent is deleted. "Multi" runs over a line end to cover continuation lines.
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
  EXPECT_EQ(path->ToVariant().Str(), "C:\\Program Files\\Kelvra\\ \"quoted\"");
  ASSERT_NE(reg.Find(kLocalMachine, "SOFTWARE\\TarnWick\\Ostrelweb", ""), nullptr);
  EXPECT_EQ(reg.Find(kLocalMachine, "SOFTWARE\\TarnWick\\Ostrelweb", "")->text, "default text");

  const Value* level = reg.Find(kLocalMachine, "SOFTWARE\\Tarnwick", "EventLogLevel");
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->ToVariant().Type(), VarType::Long);
  EXPECT_EQ(level->ToVariant().ToLong(), 10);
  // A DWORD becomes a signed 32-bit Long, so ffffffff reads as -1.
  EXPECT_EQ(reg.Find(kLocalMachine, "SOFTWARE\\Tarnwick", "EventLogLevel_All")->ToVariant().ToLong(), -1);
  // The bytes are UTF-16LE with a closing zero, which must not end up in the string. The variable
  // name stays unexpanded.
  EXPECT_EQ(reg.Find(kLocalMachine, "SOFTWARE\\Tarnwick", "Expand")->ToVariant().Str(), "%TMP%");
  const Variant multi = reg.Find(kLocalMachine, "SOFTWARE\\Tarnwick", "Multi")->ToVariant();
  ASSERT_TRUE(multi.IsList());
  // 61 00 00 00 gives "a", 62 00 63 00 00 00 gives "bc", and the last 00 00 ends the list without
  // adding an item. Two items make the upper bound 1.
  ASSERT_EQ(multi.UBound(), 1);
  EXPECT_EQ(multi.AsList()[1].Str(), "bc");
  // The eight bytes are little-endian: low half 1, high half 1, so 1 + 2^32 = 4294967297.
  EXPECT_EQ(reg.Find(kLocalMachine, "SOFTWARE\\Tarnwick", "Big")->ToVariant().ToLongLong(), 4294967297LL);
  EXPECT_EQ(reg.Find(kLocalMachine, "SOFTWARE\\Tarnwick", "Blob")->ToVariant().AsBytes(),
            (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
  EXPECT_EQ(reg.Find(kLocalMachine, "SOFTWARE\\Tarnwick", "Gone"), nullptr);
}

TEST(RegistryParseTest, KeysAndNamesIgnoreCaseAndTrailingBackslash) {
  const Registry reg = Registry::Parse(kExport);  // the same text as UTF-8
  // The export spells this key both TarnWick and Tarnwick in its headers. Both spellings must
  // reach one key, or the value would be found under only one of them.
  for (const char* key : {"SOFTWARE\\TarnWick\\", "SOFTWARE\\Tarnwick", "software\\TARNWICK", "\\SOFTWARE\\Tarnwick\\"}) {
    const Value* v = reg.Find(kLocalMachine, key, "eventloglevel");
    ASSERT_NE(v, nullptr) << key;
    EXPECT_EQ(v->number, 10u);
  }
  EXPECT_TRUE(reg.HasKey(kLocalMachine, "SOFTWARE"));  // keys above a key exist
  EXPECT_FALSE(reg.HasKey(kCurrentUser, "SOFTWARE\\Tarnwick"));
  // The header with a minus sign deletes the whole subtree, so the child checked next goes too.
  EXPECT_FALSE(reg.HasKey(kLocalMachine, "SOFTWARE\\Removed"));
  EXPECT_FALSE(reg.HasKey(kLocalMachine, "SOFTWARE\\Removed\\Child"));
  EXPECT_EQ(reg.Find(kLocalMachine, "SOFTWARE\\Tarnwick", "Missing"), nullptr);
  EXPECT_EQ(reg.Find(static_cast<Long>(0x80000009u), "SOFTWARE\\Tarnwick", "EventLogLevel"), nullptr);
}

TEST(RegistryParseTest, KeysOf32BitProgramsAreFoundUnderWow6432Node) {
  const Registry reg = Registry::Parse(kExport);
  // The value is stored only under SOFTWARE\Wow6432Node\Legacy; the lookup has to find it although
  // the path asked for omits that node.
  const Value* v = reg.Find(kLocalMachine, "SOFTWARE\\Legacy", "Where");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->text, "redirected");
}

TEST(RegistryParseTest, Regedit4WithWindows1252Text) {
  const std::string file =
      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\TarnWick\\Ostrelweb]\n\"OstrelPath\"=\"D:\\\\Kelvra Caf\xE9\"\n";
  const Registry reg = Registry::Parse(file);
  const Value* v = reg.Find(kLocalMachine, "SOFTWARE\\TarnWick\\Ostrelweb", "OstrelPath");
  ASSERT_NE(v, nullptr);
  // The single byte E9 in the file comes back as the UTF-8 pair C3 A9.
  EXPECT_EQ(v->text, "D:\\Kelvra Caf\xC3\xA9");
}

TEST(RegistryParseTest, RejectsOtherFiles) {
  // A recognised first line is required: the second text has a key but no header, and the third
  // names version 6.00.
  for (const char* text : {"", "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n", "Windows Registry Editor Version 6.00\n"}) {
    EXPECT_THROW(Registry::Parse(text), TwError) << text;
  }
}

class RegistryFileTest : public ::testing::Test {
 protected:
  // Both choices are undone before Reload, so that it does not act on a path inside this test's
  // temporary folder.
  void TearDown() override {
    SetRegistryFile("");
    ::unsetenv("TW_REGISTRY_FILE");
    Reload();
  }
  test::TempFolder tmp;
};

TEST_F(RegistryFileTest, FileIsChosenBySettingThenEnvironmentThenDefault) {
  ::unsetenv("TW_REGISTRY_FILE");
  SetRegistryFile("");
  EXPECT_EQ(RegistryFilePath(), "/etc/twlumtokelvra/registry.reg");
  ::setenv("TW_REGISTRY_FILE", "/from/env.reg", 1);
  EXPECT_EQ(RegistryFilePath(), "/from/env.reg");
  // The environment variable is still set here, which shows that the setting wins over it.
  SetRegistryFile("/from/shell.reg");
  EXPECT_EQ(RegistryFilePath(), "/from/shell.reg");
}

TEST_F(RegistryFileTest, CurrentFollowsTheFileAndKeyReadsDwords) {
  test::WriteFile(tmp.Path() / "a.reg", kExport);
  SetRegistryFile(tmp / "a.reg");
  // A leading backslash and a forward slash are accepted as well, and lead to the same key.
  auto key = Key::Open(kLocalMachine, "\\SOFTWARE/Tarnwick");
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->ReadDword("EventLogLevel"), 10);
  EXPECT_EQ(key->ReadDword("Expand"), std::nullopt);  // not a DWORD
  EXPECT_EQ(key->ReadDword("Missing"), std::nullopt);
  EXPECT_EQ(key->Read("Expand").Str(), "%TMP%");
  EXPECT_FALSE(Key::Open(kLocalMachine, "SOFTWARE\\Nothing").has_value());

  // Another file: read again.
  test::WriteFile(tmp.Path() / "b.reg", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick]\n\"EventLogLevel\"=dword:00000004\n");
  // Changing the path is enough to get the new contents; no Reload is needed.
  SetRegistryFile(tmp / "b.reg");
  EXPECT_EQ(Key::Open(kLocalMachine, "SOFTWARE\\Tarnwick")->ReadDword("EventLogLevel"), 4);
  // The same file changed on disk: read again after Reload.
  test::WriteFile(tmp.Path() / "b.reg", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick]\n\"EventLogLevel\"=dword:00000008\n");
  Reload();
  EXPECT_EQ(Key::Open(kLocalMachine, "SOFTWARE\\Tarnwick")->ReadDword("EventLogLevel"), 8);
}

TEST_F(RegistryFileTest, MissingOrBrokenFileIsAnEmptyRegistry) {
  SetRegistryFile(tmp / "missing.reg");
  EXPECT_FALSE(Current()->HasKey(kLocalMachine, "SOFTWARE"));
  // A missing file counts as normal and leaves no problem text, whereas the broken one below is
  // recorded with its file name. Neither makes Current throw.
  EXPECT_EQ(LastLoadProblem(), "");
  test::WriteFile(tmp.Path() / "broken.reg", "not a registry file");
  SetRegistryFile(tmp / "broken.reg");
  EXPECT_FALSE(Current()->HasKey(kLocalMachine, "SOFTWARE"));
  EXPECT_NE(LastLoadProblem().find("broken.reg"), std::string::npos);
}

}  // namespace
}  // namespace tw::registry
