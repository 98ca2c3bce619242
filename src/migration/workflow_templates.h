// Workflow templates of a project's definitions (module basLUMToKelvra). A rule whose nParentID is 0
// is a template (named by tName, for the table tTableName); the other rules of that table point to it.
// The rule tables of the export are imported only when at least one exported template is missing in
// Kelvra, leaving out the templates Kelvra has already together with their rules; the imported rules'
// order numbers follow Kelvra's, and each newly imported template's rules are pointed to its new ID.
//
// Failures are reported (event type 2, level 1) with the procedure's source text and step.
#pragma once

#include <string>

#include "components/server/data_store.h"
#include "components/server/server_project.h"
#include "core/variant.h"

namespace tw::basLUMToKelvra {

// True when at least one template of the folder's "tblRule.xml" is missing in the project's Kelvra
// rules; strFilter then leaves out the present templates and their rules ("" when none is present).
bool WorkflowTemplatesShouldBeImported(const std::string& strFolder, const ServerProjectPtr& project,
                                       std::string& strFilter);
// True when every exported template is present; varPresent receives a list whose first element is
// empty and whose further elements are the exported nID of each present template, in file order.
bool AllWorkflowTemplatesToImportAlreadyExist(const std::string& strFolder, const ServerProjectPtr& project,
                                              Variant& varPresent);
// The tName of every Kelvra template of the store (one element per template, whatever the name holds),
// or Empty when there is none.
Variant GetWorkflowTemplateNames(const DataStorePtr& store);
// Renumbers nOrder of the folder's "tblRule.xml" to follow the store's highest nOrder, keeping the
// exported rules' relative order (equal numbers stay equal).
void UpdateWorkflowOrderInXMLTemplate(const std::string& strFolder, const DataStorePtr& store);
// Points the rules of every template not among varOldNames to that template (UpdateWorkflowParentID).
bool UpdateNewWorkflowRules(const DataStorePtr& store, const Variant& varOldNames);
// The same, limited to the rules the rule import inserted: varOldIDs/varNewIDs are its parallel lists
// of exported and new nIDs (templates and rules).
bool UpdateNewWorkflowRules(const DataStorePtr& store, const Variant& varOldNames, const Variant& varOldIDs,
                            const Variant& varNewIDs);
// Points rules of the named template to it; lngTemplateID receives the template's nID (the rule of that
// name with nParentID 0, the lowest nID when there are several; 0 when there is none). Only rules of the
// template's table that point to no template of that table are re-parented: the rules of the table's
// other templates keep their parent.
bool UpdateWorkflowParentID(const std::string& strName, const DataStorePtr& store, Long& lngTemplateID);
// The same, limited to the rules the rule import inserted under this template: the inserted rows (new
// IDs) whose nParentID is the template's exported nID (the old ID paired with the template's new one).
// Nothing is re-parented when the template itself is not among the inserted rows.
bool UpdateWorkflowParentID(const std::string& strName, const DataStorePtr& store, Long& lngTemplateID,
                            const Variant& varOldIDs, const Variant& varNewIDs);

}  // namespace tw::basLUMToKelvra
