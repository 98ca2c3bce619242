#include "data/xml_manip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "components/helpers/error_reporter.h"
#include "components/helpers/file_tools.h"
#include "components/helpers/string_tools.h"
#include "components/server/recordset_tools.h"
#include "core/error.h"
#include "core/text.h"
#include "data/record_copy.h"
#include "data/secret_columns.h"
#include "support/string_manipulation.h"

namespace tw {

namespace {

constexpr const char* kClass = "CTwXMLManip";

// The three characters a UTF-8 byte-order mark becomes when a file is read as ANSI.
constexpr std::string_view kMisreadMark = "\xC3\xAF\xC2\xBB\xC2\xBF";

bool IsTextColumn(ado::DataTypeEnum type) {
  switch (type) {
    case ado::adBSTR:
    case ado::adVariant:
    case ado::adChar:
    case ado::adWChar:
    case ado::adVarChar:
    case ado::adVarWChar:
    case ado::adLongVarChar:
    case ado::adLongVarWChar: return true;
    default: return false;
  }
}

// Error text of the last system call.
std::string SystemError(int error) { return std::strerror(error); }

[[noreturn]] void RaiseFileError(int error, const std::string& what) {
  const Long number = error == ENOENT || error == ENOTDIR ? errnum::PathNotFound
                      : error == EACCES || error == EPERM || error == EROFS ? errnum::PermissionDenied
                                                                           : errnum::PathFileAccess;
  Raise(number, kClass, what + ": " + SystemError(error));
}

// Closes the descriptor and removes the temporary file unless it was handed over.
class TempFile {
 public:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(TempFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
    other.path_.clear();
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  TempFile& operator=(TempFile&&) = delete;
  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }
  void CloseChecked() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) RaiseFileError(errno, "Cannot write the file '" + path_ + "'");
  }
  void Release() { path_.clear(); }

 private:
  int fd_;
  std::string path_;
};

// A new file beside the target, created exclusively (never an existing file or link), with the
// permissions a newly written file gets, or those of the file it replaces.
TempFile CreateTempBeside(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const std::string base = target.filename().string();
  struct stat existing {};
  const bool replaces = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = fmt::format(".{}.tw-save-{}-{}", base, ::getpid(), counter.fetch_add(1));
    const std::string path = (folder / name).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      RaiseFileError(errno, "Cannot write a new file in the folder '" + folder.string() + "'");
    }
    TempFile temp(fd, path);
    if (replaces && ::fchmod(fd, existing.st_mode & 07777) != 0) {
      RaiseFileError(errno, "Cannot set the permissions of '" + path + "'");
    }
    return temp;
  }
  Raise(errnum::FileAlreadyExists, kClass, "No temporary file name is free in '" + folder.string() + "'");
}

void WriteAll(TempFile& temp, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const std::size_t chunk = std::min<std::size_t>(left, std::size_t{1} << 24);
    const ssize_t n = ::write(temp.Fd(), p, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseFileError(errno, "Cannot write the file '" + temp.Path() + "'");
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(temp.Fd()) != 0) RaiseFileError(errno, "Cannot write the file '" + temp.Path() + "'");
  temp.CloseChecked();
}

// The text as the UTF-8 text file writer stores it: without leading and trailing spaces and without
// one leading mis-decoded byte-order mark. (The writer's own output needs neither, so the usual
// case costs no copy.)
std::string_view StoredText(std::string_view text, std::string& scratch) {
  const bool spaces = !text.empty() && (text.front() == ' ' || text.back() == ' ');
  const bool mark = text.substr(0, kMisreadMark.size()) == kMisreadMark;
  if (!spaces && !mark) return text;
  scratch = basCTwStringManipulation::TwStrMan_StripLeading(text, kMisreadMark);
  return scratch;
}

void SyncFolder(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // the rename is done; a folder that cannot be synced only loses durability
  ::fsync(fd);
  ::close(fd);
}

std::string FieldNameOf(const ado::Field& field) {
  try {
    return field.Name();
  } catch (...) {
    return {};
  }
}

std::string ShownValueOf(const ado::Field& field) {
  try {
    return ReportableValue(field.Name(), StringTools::Instance().ToString(field.Value()));
  } catch (...) {
    return {};
  }
}

}  // namespace

ado::RecordsetPtr CTwXMLManip::OpenXMLToRS(std::string_view strSourcePath, bool blnDecode, Long lngEncodeType) {
  try {
    // 1
    ado::RecordsetPtr rs = ado::Recordset::Create();
    // 2
    if (FileTools::Instance().FileExists(strSourcePath, true)) {
      rs->SetCursorLocation(ado::adUseClient);
      rs->SetSource(FileTools::ToNativePath(strSourcePath));
      rs->SetCursorType(ado::adOpenDynamic);
      rs->SetLockType(ado::adLockOptimistic);
      rs->Open();
    }
    // 3
    if (blnDecode) DecodeRecordset(rs, lngEncodeType);
    // 4
    return rs;
  } catch (...) {
    ReportCaught(std::string(kClass) + ".OpenXMLToRS");
    return nullptr;
  }
}

bool CTwXMLManip::SaveRSToXML(const ado::RecordsetPtr& rsXML, std::string_view strSourcePath, bool blnEncode,
                              bool blnBackupFile, Long lngEncodeType) {
  int line = 0;
  try {
    line = 1;
    if (!rsXML) Raise(errnum::ObjectNotSet, kClass, "No recordset to save");
    if (blnEncode) {
      // Every record is encoded, wherever the caller left the recordset: a save after a walk to
      // the end would otherwise write the texts unencoded, and they would not read back.
      if (RecordsetTools::Instance().HasRecords(rsXML)) rsXML->MoveFirst();
      EncodeRecordset(rsXML, lngEncodeType);
    }

    line = 3;
    const std::string text = rsXML->SaveSnapshotToXmlText();

    line = 4;
    std::string scratch;
    const std::string_view stored = StoredText(text, scratch);

    line = 5;
    const std::filesystem::path target(FileTools::ToNativePath(strSourcePath));
    TempFile temp = CreateTempBeside(target);
    WriteAll(temp, stored);

    line = 2;
    if (blnBackupFile) BackupXMLFile(strSourcePath);

    line = 5;
    if (::rename(temp.Path().c_str(), target.c_str()) != 0) {
      RaiseFileError(errno, "Cannot replace the file '" + target.string() + "'");
    }
    temp.Release();
    SyncFolder(target);

    line = 6;
    return true;
  } catch (...) {
    ReportCaught(fmt::format("{}.SaveRSToXML. @Line#{}", kClass, line));
    return false;
  }
}

bool CTwXMLManip::DecodeRecordset(const ado::RecordsetPtr& rs, Long lngEncodeType) {
  int line = 0;
  try {
    line = 1;
    if (!rs || rs->State() != ado::adStateOpen) return true;
    line = 2;
    if (rs->Bof() && rs->Eof()) return true;
    line = 3;
    rs->MoveFirst();
    ado::Fields& fields = rs->GetFields();
    const Long count = fields.Count();
    while (!rs->Eof()) {
      for (Long i = 0; i < count; ++i) DecodeField(fields.Item(i), lngEncodeType);
      rs->Update();
      rs->MoveNext();
    }
    line = 4;
    rs->MoveFirst();
    return true;
  } catch (...) {
    ReportCaught(fmt::format("{}.DecodeRecordset, @ Line#{}", kClass, line));
    return false;
  }
}

bool CTwXMLManip::EncodeRecordset(const ado::RecordsetPtr& rs, Long lngEncodeType) {
  int line = 0;
  try {
    line = 1;
    RecordsetTools& tools = RecordsetTools::Instance();
    line = 2;
    if (tools.HasRecords(rs)) {
      line = 3;
      ado::Fields& fields = rs->GetFields();
      const Long count = fields.Count();
      while (!rs->Eof()) {
        for (Long i = 0; i < count; ++i) EncodeField(fields.Item(i), lngEncodeType);
        rs->Update();
        rs->MoveNext();
      }
      line = 4;
      rs->MoveFirst();
    }
    return true;
  } catch (...) {
    ReportCaught(fmt::format("{}.EncodeRecordset, @Line#{}", kClass, line));
    return false;
  }
}

bool CTwXMLManip::DecodeField(ado::Field& field, Long lngEncodeType) {
  int line = 0;
  try {
    line = 1;
    if (!UpdateField(&field)) return true;
    line = 2;
    const Variant current = field.Value();
    const StringTools& strings = StringTools::Instance();
    const std::string text = strings.ToString(current);
    std::string decoded;
    if (lngEncodeType == 1) {
      decoded = strings.DecodeText(text);
    } else if (lngEncodeType == 6) {
      decoded = strings.DecodeText2(text, 0);
    } else {
      ErrorReporter::Instance().ReportError(fmt::format("{}.DecodeField - {} not supported", kClass, lngEncodeType),
                                            nullptr, kEventWarning, 1);
      return true;
    }
    line = 3;
    if (!current.IsString() || current.Str() != decoded) field.SetValue(Variant(std::move(decoded)));
    return true;
  } catch (...) {
    ReportCaught(fmt::format("{}.DecodeField, Field Name{}, @Line#{}", kClass, FieldNameOf(field), line));
    return false;
  }
}

bool CTwXMLManip::EncodeField(ado::Field& field, Long lngEncodeType) {
  int line = 0;
  try {
    line = 1;
    if (!UpdateField(&field)) return true;
    line = 2;
    const StringTools& strings = StringTools::Instance();
    const std::string text = strings.ToString(field.Value());
    std::string encoded;
    if (lngEncodeType == 1) {
      encoded = strings.EncodeText(text);
    } else if (lngEncodeType == 6) {
      encoded = strings.EncodeText2(text, 0);
    } else {
      ErrorReporter::Instance().ReportError(fmt::format("{}.EncodeField - {} not supported", kClass, lngEncodeType),
                                            nullptr, kEventWarning, 1);
      return true;
    }
    line = 3;
    const Long size = field.DefinedSize();
    const bool varchar = field.Type() == ado::adVarChar || field.Type() == ado::adVarWChar;
    if (varchar && size > 0 && Len(encoded) > size && encoded != text) {
      const std::string decodedAgain =
          lngEncodeType == 1 ? strings.DecodeText(text) : strings.DecodeText2(text, 0);
      if (decodedAgain != text) {
        // Left decoded, the text would read back as something else: it is stored encoded, longer
        // than the column allows, rather than changed.
        ErrorReporter::Instance().ReportError(
            fmt::format("{}.EncodeField, Field Name={}: the encoded text is longer than the {} characters the "
                        "column allows; it is kept encoded so that it reads back unchanged",
                        kClass, field.Name(), size),
            nullptr, kEventWarning, 1);
        field.SetValue(Variant(std::move(encoded)));
        return true;
      }
    }
    CTwRSRecUtils::Instance().SetFieldValue2(&field, Variant(std::move(encoded)));
    line = 4;
    return true;
  } catch (...) {
    ReportCaught(fmt::format("{}.EncodeField, Field Name={}, Field Value={}, @Line#{}", kClass, FieldNameOf(field),
                             ShownValueOf(field), line));
    return false;
  }
}

bool CTwXMLManip::UpdateField(ado::Field* field) {
  int line = 0;
  try {
    line = 1;
    if (field == nullptr) return false;
    line = 2;
    if (!IsTextColumn(field->Type())) return false;
    const Variant value = field->Value();
    if (value.IsNull()) return false;
    line = 3;
    if (IsNumeric(value)) return false;
    if (IsBooleanValue(value)) return false;
    if (IsDate(value)) return false;
    line = 4;
    if (value.IsString()) return !value.Str().empty();
    return !StringTools::Instance().ToString(value).empty();
  } catch (...) {
    ReportCaught(fmt::format("{}.UpdateField, @Line#{}", kClass, line));
    return false;
  }
}

bool CTwXMLManip::IsBooleanValue(const Variant& value) {
  if (value.IsString()) {
    // What a Boolean conversion of a text accepts, tested without raising: True or False in any
    // case, or a number.
    const std::string_view t = value.Str();
    const std::size_t b = t.find_first_not_of(' ');
    if (b == std::string_view::npos) return false;
    const std::string_view word = t.substr(b, t.find_last_not_of(' ') - b + 1);
    const auto asciiNoCase = [&](std::string_view w) {
      if (word.size() != w.size()) return false;
      for (std::size_t i = 0; i < w.size(); ++i) {
        const char c = word[i] >= 'A' && word[i] <= 'Z' ? static_cast<char>(word[i] - 'A' + 'a') : word[i];
        if (c != w[i]) return false;
      }
      return true;
    };
    if (asciiNoCase("true") || asciiNoCase("false")) return true;
    return IsNumeric(value);
  }
  try {
    (void)value.ToBool();
    return true;
  } catch (...) {
    return false;
  }
}

bool CTwXMLManip::BackupXMLFile(std::string_view path) {
  int line = 0;
  try {
    line = 1;
    bool result = false;
    line = 2;
    FileTools& files = FileTools::Instance();
    if (files.FileExists(path, true)) {
      if (!files.BackupFile(path, {})) {
        Raise(errnum::PathFileAccess, kClass, "No backup copy of '" + std::string(path) + "' could be made");
      }
      result = true;
    }
    line = 3;
    return result;
  } catch (...) {
    const ErrorInfo info = ReportCaught(fmt::format("{}.BackupXMLFile, @Line#{}", kClass, line));
    RaiseAgain(info);
  }
}

}  // namespace tw
