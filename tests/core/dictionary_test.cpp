// The insertion-ordered keyed dictionary.
#include "core/dictionary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/raised_error.h"
#include "core/error.h"

namespace tw {
namespace {

// Drives the keyed dictionary through its public calls and checks key order, errors for duplicate
// and absent keys, both compare modes and behaviour under heavy removal. KeysOf and ItemsOf
// flatten Keys() and Items() into plain vectors, so one comparison checks content and order
// together. They read keys with Str() and items with ToLong(), so they suit dictionaries with text
// keys and numeric items. Each test builds its own dictionary, so no state passes between them.
std::vector<std::string> KeysOf(const Dictionary& d) {
  std::vector<std::string> out;
  for (const Variant& k : d.Keys()) out.push_back(k.Str());
  return out;
}

std::vector<long> ItemsOf(const Dictionary& d) {
  std::vector<long> out;
  for (const Variant& v : d.Items()) out.push_back(v.ToLong());
  return out;
}

TEST(Dictionary, KeepsInsertionOrderAcrossRemoveAndReAdd) {
  Dictionary d;
  d.Add("c", 1);
  d.Add("a", 2);
  d.Add("b", 3);
  d.Remove("a");
  EXPECT_EQ(KeysOf(d), (std::vector<std::string>{"c", "b"}));
  d.Add("a", 4);  // a key added again goes to the end
  EXPECT_EQ(KeysOf(d), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(ItemsOf(d), (std::vector<long>{1, 3, 4}));
  d.SetItem("c", 10);  // replacing keeps the position
  d.SetItem("z", 5);   // a new key through SetItem goes to the end
  EXPECT_EQ(KeysOf(d), (std::vector<std::string>{"c", "b", "a", "z"}));
  EXPECT_EQ(ItemsOf(d), (std::vector<long>{10, 3, 4, 5}));
  EXPECT_EQ(d.Count(), 4);
}

TEST(Dictionary, DuplicateAddAndMissingRemoveRaise) {
  Dictionary d;
  d.Add("k", 1);
  // FAIL() returns from the test at once, so the checks after the catch run only when the error
  // was raised.
  try {
    d.Add("k", 2);
    FAIL() << "duplicate key accepted";
  } catch (const TwError& e) {
    EXPECT_EQ(e.Info().number, 457);
    EXPECT_EQ(e.Info().description, "This key is already associated with an element of this collection");
  }
  EXPECT_EQ(d.Item("k").ToLong(), 1);  // the failed Add changed nothing
  try {
    d.Remove("absent");
    FAIL() << "missing key removed";
  } catch (const TwError& e) {
    EXPECT_EQ(e.Info().number, 32811);
    EXPECT_EQ(e.Info().description, "Element not found");
  }
  EXPECT_EQ(d.Count(), 1);
}

TEST(Dictionary, ReadingAnAbsentKeyGivesEmptyAndAddsNothing) {
  Dictionary d;
  // The read comes first on purpose: the checks below it would expose a lookup that inserts the
  // key it was asked for.
  EXPECT_TRUE(d.Item("nope").IsEmpty());
  EXPECT_FALSE(d.Exists("nope"));
  EXPECT_EQ(d.Count(), 0);
  EXPECT_TRUE(d.Keys().empty());
}

TEST(Dictionary, BinaryModeIsCaseSensitive) {
  Dictionary d;
  EXPECT_EQ(d.Method(), CompareMethod::Binary);
  d.Add("Key", 1);
  d.Add("KEY", 2);
  // "key" differs in case from both stored spellings, so any folding in the lookup would show
  // here.
  EXPECT_FALSE(d.Exists("key"));
  EXPECT_EQ(d.Item("KEY").ToLong(), 2);
  EXPECT_EQ(d.Count(), 2);
}

TEST(Dictionary, TextModeIgnoresCaseAndKeepsTheFirstSpelling) {
  Dictionary d(CompareMethod::Text);
  d.Add("Key", 1);
  EXPECT_TRUE(d.Exists("KEY"));
  EXPECT_EQ(test::ErrorNumberOf([&] { d.Add("kEy", 2); }), errnum::KeyAlreadyExists);
  // SetItem finds the entry stored as "Key" and replaces only its item, so the stored spelling
  // stays and no second key appears.
  d.SetItem("KEY", 3);
  EXPECT_EQ(KeysOf(d), (std::vector<std::string>{"Key"}));
  EXPECT_EQ(d.Item("key").ToLong(), 3);
  d.Add("Straße", 4);
  // "ß" folds to "ss", so a six-letter key matches a seven-letter one; matching letter by letter
  // would miss it.
  EXPECT_TRUE(d.Exists("STRASSE"));
  EXPECT_TRUE(d.Exists("ÄBC") == false);
  d.Add("äbc", 5);
  EXPECT_TRUE(d.Exists("ÄBC"));
  EXPECT_FALSE(d.Exists("abc"));  // accents stay significant
  d.Remove("KEY");
  EXPECT_EQ(KeysOf(d), (std::vector<std::string>{"Straße", "äbc"}));
}

TEST(Dictionary, EmptyTextIsAnOrdinaryKey) {
  Dictionary d;
  d.Add("", 1);
  d.Add("x", 2);
  EXPECT_TRUE(d.Exists(""));
  EXPECT_EQ(KeysOf(d), (std::vector<std::string>{"", "x"}));
  // Empty text must not double as the mark of a removed entry: here it is removed and added again
  // like any other key, and so moves behind "x".
  d.Remove("");
  EXPECT_FALSE(d.Exists(""));
  EXPECT_EQ(KeysOf(d), (std::vector<std::string>{"x"}));
  d.Add("", 3);
  EXPECT_EQ(KeysOf(d), (std::vector<std::string>{"x", ""}));
  EXPECT_EQ(d.Item("").ToLong(), 3);
}

// Many removals (which squeeze dead slots out now and then) keep order, items and lookups right.
TEST(Dictionary, ManyRemovalsKeepEverythingConsistent) {
  Dictionary d(CompareMethod::Text);
  for (int i = 0; i < 2000; ++i) d.Add("K" + std::to_string(i), i);
  for (int i = 0; i < 2000; ++i) {
    // Multiples of 3 stay, which leaves 667 of the 2000 keys. The lower-case "k" makes each
    // removal go through the case-insensitive match.
    if (i % 3 != 0) d.Remove("k" + std::to_string(i));
  }
  // These 100 keys arrive after the removals and must line up behind the survivors, so 767 keys
  // are expected in all.
  for (int i = 2000; i < 2100; ++i) d.Add("K" + std::to_string(i), i);
  std::vector<std::string> expectKeys;
  std::vector<long> expectItems;
  for (int i = 0; i < 2100; ++i) {
    if (i < 2000 && i % 3 != 0) continue;
    expectKeys.push_back("K" + std::to_string(i));
    expectItems.push_back(i);
  }
  EXPECT_EQ(KeysOf(d), expectKeys);
  EXPECT_EQ(ItemsOf(d), expectItems);
  EXPECT_EQ(d.Count(), static_cast<Long>(expectKeys.size()));
  for (int i = 0; i < 2100; ++i) {
    const bool present = i >= 2000 || i % 3 == 0;
    // Lookups run for removed keys as well as live ones, since a key's absence from Keys() does
    // not prove that the index has forgotten it.
    ASSERT_EQ(d.Exists("k" + std::to_string(i)), present) << i;
    if (present) {
      ASSERT_EQ(d.Item("K" + std::to_string(i)).ToLong(), i);
    }
  }
  // Removing everything one by one, then adding again, starts a fresh order.
  for (const std::string& k : expectKeys) d.Remove(k);
  EXPECT_EQ(d.Count(), 0);
  d.Add("new", 1);
  EXPECT_EQ(KeysOf(d), (std::vector<std::string>{"new"}));
}

// Keys added and removed in turns, few alive at any time: removed keys never fill the index, so every
// lookup ends, and the live keys stay findable in their order.
TEST(Dictionary, AddingAndRemovingInTurnsKeepsTheFewLiveKeysFindable) {
  Dictionary d(CompareMethod::Text);
  for (int i = 0; i < 20000; ++i) {
    d.Add("Key" + std::to_string(i), i);
    // The first removal comes at i = 3 and takes key 0, so from then on each turn ends with three
    // live keys. The last turn, i = 19999, removes 19996 and leaves 19997 to 19999.
    if (i >= 3) d.Remove("KEY" + std::to_string(i - 3));
    // The next turn's key has not been added yet, so this lookup is a miss each time and has to
    // find its own end in the index.
    ASSERT_FALSE(d.Exists("key" + std::to_string(i + 1))) << i;
  }
  EXPECT_EQ(KeysOf(d), (std::vector<std::string>{"Key19997", "Key19998", "Key19999"}));
  EXPECT_EQ(d.Item("kEY19998").ToLong(), 19998);
  EXPECT_FALSE(d.Exists("Key19996"));
}

TEST(Dictionary, RemoveAllClears) {
  Dictionary d;
  d.Add("a", 1);
  d.Add("b", 2);
  d.RemoveAll();
  EXPECT_EQ(d.Count(), 0);
  EXPECT_FALSE(d.Exists("a"));
  // Adding "a" again without an error shows that the clear also emptied the lookup, not just the
  // count.
  d.Add("a", 3);
  EXPECT_EQ(d.Item("a").ToLong(), 3);
}

TEST(Dictionary, HeldByAVariantAsAnObject) {
  auto dict = std::make_shared<Dictionary>();
  const Variant v{ObjectPtr(dict)};
  // The key is added after the Variant was built and is still seen through it, so the Variant
  // shares the object instead of holding a copy.
  dict->Add("a", 1);
  ASSERT_NE(v.ObjectAs<Dictionary>(), nullptr);
  EXPECT_EQ(v.ObjectAs<Dictionary>()->Count(), 1);
}

}  // namespace
}  // namespace tw
