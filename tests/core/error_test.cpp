// Errors: the exception type, raising, and turning a caught exception into the current error.
#include "core/error.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace tw {
namespace {

// Checks how errors are raised, carried by TwError and turned into the current error that Err()
// gives. The fixture's tests pass a throwing lambda to CaughtFrom, which captures the exception
// and returns the resulting ErrorInfo, while Err() shows the captured values as shared state.
// Because that state is shared, the fixture clears it before and after each test. The other tests
// catch TwError directly and read Info(), or work on a plain ErrorInfo.
class CaptureErrorTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearErr(); }
  void TearDown() override { ClearErr(); }

  // CaptureError has to run inside the handler, because it examines the exception being handled at
  // that moment. If fn throws nothing, the test is marked as failed and an empty ErrorInfo comes
  // back; ADD_FAILURE is used because FAIL() cannot return from a function that yields a value.
  template <class Fn>
  static ErrorInfo CaughtFrom(Fn fn) {
    try {
      fn();
    } catch (...) {
      return CaptureError();
    }
    ADD_FAILURE() << "nothing was thrown";
    return {};
  }
};

TEST_F(CaptureErrorTest, TwErrorKeepsAllItsValues) {
  ErrorInfo sent;
  sent.number = 3265;
  sent.source = "CTwXMLManip.OpenXMLToRS";
  sent.description = "Item not found";
  sent.helpFile = "help.chm";
  sent.helpContext = 42;
  const ErrorInfo got = CaughtFrom([&] { throw TwError(sent); });
  EXPECT_EQ(got.number, 3265);
  EXPECT_EQ(got.source, sent.source);
  EXPECT_EQ(got.description, sent.description);
  EXPECT_EQ(got.helpFile, sent.helpFile);
  EXPECT_EQ(got.helpContext, 42);
  // A capture both returns the error and stores it as the current one, so the two must agree.
  EXPECT_EQ(Err().number, 3265);
  EXPECT_EQ(Err().helpFile, "help.chm");
}

// The three codes of the unspecified error show one number; the reason each was raised with travels
// with the failure through a capture and a raise again, and a plain number carries none.
TEST_F(CaptureErrorTest, CodesThatShareANumberKeepTheirReasons) {
  const struct {
    ErrorCode code;
    ErrorReason reason;
  } cases[] = {{errnum::DbGeneric, ErrorReason::DbGeneric},
               {errnum::DbCannotOpenDatabase, ErrorReason::DbCannotOpenDatabase},
               {errnum::XmlLoadFailed, ErrorReason::XmlLoadFailed},
               {errnum::Overflow, ErrorReason::None}};
  for (const auto& c : cases) {
    // Names the table row in the message of any check that fails during this pass.
    SCOPED_TRACE(static_cast<int>(c.reason));
    const ErrorInfo got = CaughtFrom([&] { Raise(c.code, "Source", "what failed"); });
    EXPECT_EQ(got.number, c.code.number);
    EXPECT_EQ(got.reason, c.reason);
    EXPECT_EQ(got.description, "what failed");
    const ErrorInfo again = CaughtFrom([&] { RaiseAgain(got); });
    EXPECT_EQ(again.reason, c.reason);
  }
  EXPECT_EQ(errnum::DbGeneric.number, errnum::DbCannotOpenDatabase.number);
  EXPECT_EQ(errnum::DbGeneric.number, errnum::XmlLoadFailed.number);
  // Converting the code to a Long drops its reason. As three codes share the number, the reason
  // cannot be recovered from it, and Raise must report None.
  const Long plain = errnum::DbCannotOpenDatabase;  // the number alone, as reports show it
  EXPECT_EQ(CaughtFrom([&] { Raise(plain, "Source", "what failed"); }).reason, ErrorReason::None);
}

TEST_F(CaptureErrorTest, EachExceptionKindMapsToItsError) {
  const ErrorInfo oom = CaughtFrom([] { throw std::bad_alloc(); });
  EXPECT_EQ(oom.number, 7);
  EXPECT_EQ(oom.description, "Out of memory");

  // An exception derived from std::exception keeps its what() text under number 5, while the int
  // thrown below has no text to keep and gets a fixed one.
  const ErrorInfo std = CaughtFrom([] { throw std::out_of_range("index 9 past the end"); });
  EXPECT_EQ(std.number, 5);
  EXPECT_EQ(std.description, "index 9 past the end");

  const ErrorInfo unknown = CaughtFrom([] { throw 42; });
  EXPECT_EQ(unknown.number, 5);
  EXPECT_EQ(unknown.description, "Unknown error");
  EXPECT_EQ(Err().description, "Unknown error");  // the latest capture is the current error
}

TEST_F(CaptureErrorTest, NestedCatchCapturesTheInnermostException) {
  // Once the inner handler ends, the runtime_error is again the exception being handled, so the
  // bare throw passes that one on and CaughtFrom returns "outer". The throw must stay outside the
  // inner handler, where it would send on the Overflow error instead.
  const ErrorInfo got = CaughtFrom([] {
    try {
      throw std::runtime_error("outer");
    } catch (...) {
      try {
        Raise(errnum::Overflow, "Inner", "");
      } catch (...) {
        CaptureError();
      }
      throw;
    }
  });
  EXPECT_EQ(got.description, "outer");
}

TEST_F(CaptureErrorTest, WithoutAnExceptionNothingChanges) {
  // With no exception being handled, CaptureError hands back the current error as it stands: 13
  // goes in and 13 comes out.
  Err().number = 13;
  Err().description = "Type mismatch";
  const ErrorInfo got = CaptureError();
  EXPECT_EQ(got.number, 13);
  EXPECT_EQ(Err().description, "Type mismatch");
}

TEST(Raise, FillsTheStandardDescriptionWhenNoneIsGiven) {
  try {
    // The empty description makes Raise fill in the standard text for the number, and what() gives
    // that same text. A description passed in, as in the second half, is kept.
    Raise(errnum::TypeMismatch, "Src", "");
    FAIL();
  } catch (const TwError& e) {
    EXPECT_EQ(e.Info().number, 13);
    EXPECT_EQ(e.Info().source, "Src");
    EXPECT_EQ(e.Info().description, "Type mismatch");
    EXPECT_STREQ(e.what(), "Type mismatch");
  }
  try {
    Raise(1234, "Src", "custom text");
    FAIL();
  } catch (const TwError& e) {
    EXPECT_EQ(e.Info().description, "custom text");
  }
}

TEST(Raise, StandardDescriptions) {
  EXPECT_EQ(StandardDescription(errnum::InvalidProcedureCall), "Invalid procedure call or argument");
  EXPECT_EQ(StandardDescription(errnum::Overflow), "Overflow");
  EXPECT_EQ(StandardDescription(errnum::SubscriptOutOfRange), "Subscript out of range");
  EXPECT_EQ(StandardDescription(errnum::TypeMismatch), "Type mismatch");
  EXPECT_EQ(StandardDescription(errnum::InvalidUseOfNull), "Invalid use of Null");
  // A number without a standard text gives an empty string, not an error.
  EXPECT_EQ(StandardDescription(999999), "");
}

// Unlike Raise, RaiseAgain must not fill in an empty description, or an error passed on would
// change its text on the way.
TEST(RaiseAgain, ThrowsTheSameErrorUnchanged) {
  ErrorInfo info;
  info.number = errnum::DbIntegrityViolation;
  info.source = "basLUMToKelvra.CopyTable";
  info.description = "";  // even an empty description stays empty
  info.helpFile = "x.hlp";
  info.helpContext = 7;
  try {
    RaiseAgain(info);
    FAIL();
  } catch (const TwError& e) {
    EXPECT_EQ(e.Info().number, info.number);
    EXPECT_EQ(e.Info().source, info.source);
    EXPECT_EQ(e.Info().description, "");
    EXPECT_EQ(e.Info().helpFile, info.helpFile);
    EXPECT_EQ(e.Info().helpContext, 7);
  }
}

TEST(ErrorInfo, IsSetAndClear) {
  ErrorInfo e;
  EXPECT_FALSE(e.IsSet());
  // Either a description or a number alone makes the error set. Clear() runs between the two
  // checks so that the second rests on the number only.
  e.description = "x";
  EXPECT_TRUE(e.IsSet());
  e.Clear();
  EXPECT_FALSE(e.IsSet());
  e.number = 5;
  EXPECT_TRUE(e.IsSet());
}

}  // namespace
}  // namespace tw
