// ProjectFieldManager: adds a field to a project: its definition row in tblDtsFields of the project's
// definitions database and its column in the table the field belongs to.
//
// AddField takes a definition text of key=value pairs joined by "&" (values may not contain "&"):
//   8   field name (required); the column name is the name with every space replaced by "_"
//   20  caption (default: the name)
//   23  tab ID (nDestinationTabID; default 0)
//   6   type code (required): 1 Boolean, 4 long, 7 double, 8/101 date, 10 text, 12/104 memo,
//       102 numeric type carried in key 7, 103 long integer (user lists)
//   7   size: characters for type 10 (default 255); the numeric DAO code (2, 3, 4, 6, 7) for type 102
//   13  table selector (required): 1 = the project's main record table in its data store (tblDts; for
//       the Users&Contacts project tblUser of the users database)
//   5   lookup table name (optional, tLookupTableName)
//   11  allow null: 1 (default) or 0
// Example: "8=Previous ID&20=Previous ID&23=3&6=102&7=4&13=1" adds the long column Previous_ID.
#pragma once

#include <map>
#include <string>

#include "components/server/server_project.h"
#include "components/server/server_session.h"

namespace tw {

class ProjectFieldManager {
 public:
  // The session must outlive the manager.
  void Initialize(ServerSession& session, const ServerProjectPtr& project);
  // Adds the field; returns its new ID (nID in tblDtsFields, from the tblNextID counter). Raises TwError
  // (5) for a definition text that is malformed or lacks a required key, (58) when the project defines
  // a field of that name or column already, and the database's error when a statement fails (the
  // definition row is then removed again and the counter put back, so no field ID is used up). A column
  // that exists without a definition is taken over; a definition of this same field (name, column,
  // type and size) whose column is missing, as an addition cut short leaves it, is completed and its
  // ID returned.
  Long AddField(const std::string& definition);

  // The definition text as key -> value; raises TwError 5 for a malformed text.
  static std::map<Long, std::string> ParseDefinition(const std::string& definition);

 private:
  ServerSession* session_ = nullptr;
  ServerProjectPtr project_;
};

}  // namespace tw
