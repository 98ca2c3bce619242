// Module basImportMgr: the import of one table of a project template.
#include <fmt/format.h>

#include <optional>

#include "components/helpers/array_tools.h"
#include "components/helpers/error_reporter.h"
#include "components/helpers/file_tools.h"
#include "core/error.h"
#include "core/text.h"
#include "data/xml_manip.h"
#include "data/xsd_dt_mgr.h"
#include "import/bas_import_mgr.h"
#include "import/object_import_mgr.h"
#include "import/sys_data_importer.h"
#include "import/template_paths.h"
#include "support/run_report.h"

namespace tw::basImportMgr {

// Runs in three stages: the table is made from the XSD, the XML rows are imported, and the
// references to changed IDs in other XML files are rewritten. True means no stage failed, not that
// rows were copied. An exception is reported here and turned into false, so the caller sees only
// the return value.
bool ImpMgr_ImportTableFromXML(const std::string& strFolder, const DataStorePtr& dsTarget,
                               const std::string& strTableName, const Variant& varUniqueFields,
                               const std::string& strIDField, Long lngIDMechanism,
                               const Variant& varXMLFilesToUpdate, const Variant& varFieldsToUpdate,
                               const std::string& strXMLFileName, const std::string& strXSDFileName,
                               const Variant& varWhereClauses, const std::string& strSourceFilter,
                               const Variant& varManyValues, bool& blnImportData,
                               const ITwIDGeneratorPtr& idGenerator, Variant* varOldIDs, Variant* varNewIDs,
                               IdPairs* pairs) {
  // Declared outside the try block so that the handler can name the step reached: an exception
  // thrown by the row import is reported with Line #40.
  int line = 0;
  try {
    line = 10;
    // An empty file name falls back to the table name, so table tblA without names reads tblA.xsd
    // and tblA.xml.
    const std::string xmlName = strXMLFileName.empty() ? strTableName : strXMLFileName;
    const std::string xsdName = strXSDFileName.empty() ? strTableName : strXSDFileName;
    const std::optional<std::string> xsdFile = templatepaths::TemplateFilePath(strFolder, xsdName + ".xsd");
    const std::optional<std::string> xmlFile = templatepaths::TemplateFilePath(strFolder, xmlName + ".xml");
    // TemplateFilePath also accepts a name with three parent steps; the added plain-name test
    // holds both files of a table import to the template folder itself.
    if (!xsdFile || !xmlFile || !FileTools::IsPlainName(xmlName) || !FileTools::IsPlainName(xsdName)) {
      ErrorReporter::Instance().ReportError(
          fmt::format(
              ".ImpMgr_ImportTableFromXML, @ Line #{}: '{}' / '{}' does not name a file of the template "
              "folder '{}'; the table {} is not imported",
              line, xmlName, xsdName, strFolder, strTableName),
          nullptr, kEventWarning, 1);
      return false;
    }

    line = 20;
    FileTools& files = FileTools::Instance();
    bool result = true;
    // A missing XSD is no failure: result stays true and the rows go into the table as it stands.
    if (files.FileExists(*xsdFile, true)) {
      CTwXSDDTMgr tables;
      result = tables.CreateTableFromFile(dsTarget, *xsdFile);
    }

    line = 30;
    // Without blnImportData the answer is that of the schema step alone; after a failed schema
    // step no row is imported.
    if (!(blnImportData && result)) return result;
    CTwSysDataImporter importer;
    ITwIDGenerator& generator = *importer.IDGenerator();
    if (idGenerator) {
      // The fields of the given ID source are copied into the importer's own generator, so setting
      // the mechanism below leaves the caller's generator alone.
      const CTwDBFieldInfo& given = *idGenerator->SourceDBField();
      CTwDBFieldInfo& source = *generator.SourceDBField();
      source.SetTable(given.Table());
      source.SetField(given.Field());
      source.SetWhere(given.Where());
      source.SetDS(given.DS());
    }
    generator.SetMechanism(lngIDMechanism);

    line = 40;
    const bool imported = importer.ImportFromXML(dsTarget, strTableName, varUniqueFields, *xmlFile,
                                                 strIDField, strSourceFilter);
    // Filled before the failure checks, so the caller gets the pairs of the objects that did
    // succeed even when false is returned.
    if (pairs) *pairs = IdPairs::FromRecords(*importer.ImportedIDs(), *importer.ExistentIDs());
    ReportDroppedValues(dsTarget, strTableName, importer);
    const Long failed = importer.FailedIDs()->Count();
    if (failed > 0) {
      // A row that could not be imported makes the import fail, whatever else was imported.
      ErrorReporter::Instance().ReportError(
          fmt::format(
              ".ImpMgr_ImportTableFromXML, @ Line #{}: {} object(s) of '{}' could not be imported into {}",
              line, failed, *xmlFile, strTableName),
          nullptr, kEventWarning, 1);
      // No return here: when other objects were imported or found, references to their IDs must
      // still be rewritten below.
      result = false;
    }
    if (!imported) {
      // Nothing was copied or found: a file without rows (or none the filter admits) is no failure, a
      // file that cannot be read is.
      if (failed == 0 && files.FileExists(*xmlFile, true)) {
        // ImportFromXML gives false both for an empty file and for an unreadable one. Opening the
        // file again tells them apart: a file with no rows still opens and leaves result as it
        // was.
        const ado::RecordsetPtr rs = CTwXMLManip().OpenXMLToRS(*xmlFile, true, 1);
        if (!rs || rs->State() != ado::adStateOpen) result = false;
      }
      return failed > 0 ? false : result;
    }

    line = 50;
    // Only newly copied objects are handed out here, while pairs also covers those found present.
    // Both pointers are needed, and neither is written when nothing was imported or found.
    if (varOldIDs && varNewIDs) ExtractValues(*importer.ImportedIDs(), *varOldIDs, *varNewIDs);
    if (!varXMLFilesToUpdate.IsList() || !varFieldsToUpdate.IsList()) return result;

    line = 60;
    Variant importedOld, importedNew, existingOld, existingNew;
    ExtractValues(*importer.ImportedIDs(), importedOld, importedNew);
    ExtractValues(*importer.ExistentIDs(), existingOld, existingNew);
    const ArrayTools& arrays = ArrayTools::Instance();
    CTwObjectImportMgr manager;
    // Old and new IDs are matched by position, so both joins must put imported before existing:
    // imported 5 -> 12 and existing 7 -> 3 give the lists (5, 7) and (12, 3).
    const bool rewritten = manager.UpdateObjectIDInXMLFiles(
        arrays.JoinLists(importedOld, existingOld), arrays.JoinLists(importedNew, existingNew), strFolder,
        varFieldsToUpdate, varXMLFilesToUpdate, varWhereClauses, varManyValues);
    return rewritten && result;
  } catch (...) {
    ReportCaught(fmt::format(".ImpMgr_ImportTableFromXML, @ Line #{}", line));
    return false;
  }
}

// Sums the counts per column, so "tCustom (3), tLegacy (1)" is reported as 4 values. The event is
// informational and leaves the import's result unchanged.
void ReportDroppedValues(const DataStorePtr& target, const std::string& table,
                         const CTwSysDataImporter& importer) {
  const std::string dropped = importer.DroppedValuesText();
  if (dropped.empty()) return;
  Long count = 0;
  for (const auto& [column, n] : importer.DroppedValues()) count += n;
  const std::string database = target ? target->DatabaseName() : std::string();
  const std::string text = fmt::format(
      "{}{}: {} {} of the template's columns that the table has not could not be copied: {}",
      database.empty() ? "" : database + ".", table, count, count == 1 ? "value" : "values", dropped);
  ErrorReporter::Instance().ReportError(text, nullptr, kEventInformation, 1);
  run::Current().Note(text);
  // Added rather than assigned, so that several imports into one table add up in the run's report.
  run::Current().Table(database, table).counts.valuesDropped += count;
}

}  // namespace tw::basImportMgr
