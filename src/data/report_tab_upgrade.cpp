/*
 * Rebuilds a project's report-tab page from the server's default page and puts new report
 * identifiers into it. UpdateReportsOnTab settles both paths, sets the old page aside and copies
 * the default page over; UpdateReportsOnTabFile then has ReplaceReportIDsOnTab build the new text
 * in memory and writes it to the project's page. The three catch and report their own failures and
 * return false or an empty optional. Since the copy precedes the rewrite, a false result can still
 * leave a fresh default page in the project.
 */
#include "data/report_tab_upgrade.h"

#include <fmt/format.h>

#include <unordered_map>

#include "components/helpers/error_reporter.h"
#include "components/helpers/file_tools.h"
#include "components/helpers/number_tools.h"
#include "components/helpers/resource_strings.h"
#include "components/helpers/string_tools.h"
#include "core/error.h"
#include "support/file_utils.h"
#include "support/special_folder.h"

namespace tw {

namespace {

constexpr const char* kClass = "CTwHTMLObjectUpgradeMgr";

constexpr std::string_view kIdOpen = "<Tw:ReportID>";
constexpr std::string_view kIdClose = "</Tw:ReportID>";
constexpr std::string_view kCaptionOpen = "<Tw:ReportCaption>";
constexpr std::string_view kCaptionClose = "</Tw:ReportCaption>";
// Must end a caption's content for the caption to count: with 5 becoming 7, "5.10" turns into
// "7.10", while "5" or "5.2" is left alone.
constexpr std::string_view kCaptionSuffix = ".10";
// The temporary tags of the rewrite; any found in a page become the plain tags again.
constexpr std::pair<std::string_view, std::string_view> kUpdatedTags[] = {
    {"<Tw:ReportIDUpdated>", kIdOpen},
    {"</Tw:ReportIDUpdated>", kIdClose},
    {"<Tw:ReportCaptionUpdated>", kCaptionOpen},
    {"</Tw:ReportCaptionUpdated>", kCaptionClose},
};

void Warn(const std::string& text) {
  ErrorReporter::Instance().ReportError(text, nullptr, kEventWarning, 1);
}

std::string CouldNotOpen(const std::string& source) {
  return fmt::format("{}.UpdateReportsOnTabFile - Could not open the {} file to update.", kClass, source);
}

}  // namespace

bool CTwHTMLObjectUpgradeMgr::UpdateReportsOnTab(std::string_view strTabFileName, std::string_view serverPath,
                                                 std::string_view strProjectName,
                                                 const Variant& varOldReportIDs,
                                                 const Variant& varNewReportIDs) {
  // The step now running, used only in the failure report; step 4 runs before step 3, so a
  // reported 3 means the default page was found.
  int line = 0;
  try {
    FileTools& files = FileTools::Instance();
    line = 1;
    if (!FileTools::IsPlainName(strTabFileName)) {
      Raise(errnum::InvalidProcedureCall, kClass, fmt::format("'{}' is not a file name", strTabFileName));
    }
    CTwSpecialFolder folders;
    const std::string projectFolder = folders.GetProjectCustomFilesFolder(serverPath, strProjectName, 1);
    if (projectFolder.empty()) {
      Raise(errnum::PathNotFound, kClass,
            fmt::format("No customized-files folder for the project '{}'", strProjectName));
    }

    line = 2;
    const std::string tabs = StringTools::Instance().ToString(ResourceStrings::Instance().GetString(6003));
    const std::string target = files.BuildPath(files.BuildPath(projectFolder, tabs), strTabFileName);

    // The default page is looked for first: without it the project's own page must stay.
    line = 4;
    const std::string source =
        files.BuildPath(folders.GetDefaultMiscTemplateFilesFolder(serverPath), strTabFileName);
    if (!files.FileExists(source, true)) {
      Warn(CouldNotOpen(source));
      return false;
    }

    line = 3;
    if (files.FileExists(target, true)) {
      if (files.BackupFile(target, {})) files.DeleteFile(target, true);
    }

    line = 5;
    if (!files.CopyFile(source, target)) {
      Raise(errnum::PathFileAccess, kClass,
            fmt::format("The report-tab page {} could not be written from {}", target, source));
    }

    line = 6;
    return UpdateReportsOnTabFile(source, target, varOldReportIDs, varNewReportIDs);
  } catch (...) {
    ReportCaught(fmt::format("{}.UpdateReportsOnTab, @ Line #{}", kClass, line));
    return false;
  }
}

bool CTwHTMLObjectUpgradeMgr::UpdateReportsOnTabFile(const std::string& sourcePath,
                                                     const std::string& targetPath, const Variant& oldIDs,
                                                     const Variant& newIDs) {
  int line = 0;
  try {
    line = 1;
    if (!FileTools::Instance().FileExists(sourcePath, true)) {
      Warn(CouldNotOpen(sourcePath));
      return false;
    }
    line = 2;
    const std::string text = basFileUtils::GetBodyFromTextFile(sourcePath, 2);
    // An empty page gives an empty string, which is still written; only a missing value means
    // failure.
    const std::optional<std::string> rewritten = ReplaceReportIDsOnTab(text, oldIDs, newIDs);
    if (!rewritten) return false;  // the target keeps the copied default page
    if (!basFileUtils::WriteBodyToTextFile(targetPath, *rewritten, 0)) {
      Raise(errnum::PathFileAccess, kClass,
            fmt::format(
                "The report-tab page {} could not be written: its report IDs stay those of the default page",
                targetPath));
    }
    return true;
  } catch (...) {
    ReportCaught(fmt::format("{}.UpdateReportsOnTabFile, @ Line #{}", kClass, line));
    return false;
  }
}

std::optional<std::string> CTwHTMLObjectUpgradeMgr::ReplaceReportIDsOnTab(std::string_view text,
                                                                          const Variant& oldIDs,
                                                                          const Variant& newIDs) {
  int line = 0;
  try {
    line = 1;
    // The pairs in list order; an identifier takes the new value of its first pair that changes it,
    // as when each pair is applied in turn and a rewritten element is never rewritten again.
    std::unordered_map<std::string, std::string> newFor;
    // Without two lists the map stays empty: no identifier changes, yet temporary tags are still
    // turned into plain ones.
    if (oldIDs.IsList() && newIDs.IsList()) {
      const NumberTools& numbers = NumberTools::Instance();
      const List& olds = oldIDs.AsList();
      const List& news = newIDs.AsList();
      for (std::size_t i = 0; i < olds.size(); ++i) {
        // Extra new identifiers are ignored, but a missing one abandons the whole rewrite, so no
        // page is written with only some pairs applied.
        if (i >= news.size()) {
          Raise(errnum::SubscriptOutOfRange, kClass,
                "The list of new report identifiers is shorter than the old one");
        }
        const Long o = numbers.ToLong(olds[i]);
        const Long n = numbers.ToLong(news[i]);
        // Keys are decimal text as std::to_string gives it, so page content "05" does not match 5.
        // An unchanged pair is not stored and so does not block a later one: 5 to 5, then 5 to 9
        // gives 9, and a further 5 to 8 is ignored.
        if (n != o) newFor.try_emplace(std::to_string(o), std::to_string(n));
      }
    }

    line = 2;
    // One pass over the page: the elements of rewritten identifiers, and the temporary tags.
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t i = 0;
    while (i < text.size()) {
      const std::size_t lt = text.find('<', i);
      if (lt == std::string_view::npos) {
        out.append(text.substr(i));
        break;
      }
      out.append(text.substr(i, lt - i));
      i = lt;
      const std::string_view rest = text.substr(i);
      // Tries one kind of element at the current '<'. Only a full match appends to out and moves
      // i; on false both are untouched, so the next kind can be tried at the same place.
      const auto element = [&](std::string_view open, std::string_view suffix, std::string_view close) {
        if (rest.substr(0, open.size()) != open) return false;
        const std::size_t from = open.size();
        // The content ends at the first '<', which must begin the closing tag, so content holding
        // other markup is not matched. For "<Tw:ReportID>5</Tw:ReportID>" from is 13 and end is
        // 14, and i later moves on by 14 + 14 = 28, the whole element.
        const std::size_t end = rest.find('<', from);
        if (end == std::string_view::npos || rest.substr(end, close.size()) != close) return false;
        std::string_view content = rest.substr(from, end - from);
        // The length is tested first, as the unsigned subtraction would wrap for content shorter
        // than the suffix.
        if (content.size() < suffix.size() || content.substr(content.size() - suffix.size()) != suffix)
          return false;
        content.remove_suffix(suffix.size());
        const auto it = newFor.find(std::string(content));
        if (it == newFor.end()) return false;
        out.append(open).append(it->second).append(suffix).append(close);
        i += end + close.size();
        return true;
      };
      if (element(kIdOpen, "", kIdClose) || element(kCaptionOpen, kCaptionSuffix, kCaptionClose)) continue;
      bool renamed = false;
      // Only the tag is replaced here, and i stops right behind it: the identifier inside a
      // temporary element is copied as it stands, not looked up in newFor.
      for (const auto& [temporary, plain] : kUpdatedTags) {
        if (rest.substr(0, temporary.size()) == temporary) {
          out.append(plain);
          i += temporary.size();
          renamed = true;
          break;
        }
      }
      // Any other '<' is copied alone, so the loop still moves on by one character and a tag
      // starting right after it is found.
      if (!renamed) {
        out += '<';
        ++i;
      }
    }
    return out;
  } catch (...) {
    ReportCaught(fmt::format("{}.ReplaceReportIDsOnTab, @ Line #{}", kClass, line));
    return std::nullopt;
  }
}

}  // namespace tw
