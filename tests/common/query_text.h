// Statements and queries through the data-access client, and what they give as text, in one form
// for every suite: the columns of a row joined by '|', Null as "<null>".
#pragma once

#include <string>
#include <vector>

#include "core/variant.h"
#include "platform/adodb/backend.h"
#include "platform/adodb/connection.h"
#include "platform/adodb/recordset.h"

namespace tw::test {

using Rows = std::vector<std::string>;

// Runs a statement that returns no rows.
void Exec(const ado::ConnectionPtr& connection, const std::string& sql);

// The first column of the first row (Empty when the query gives no row).
Variant Scalar(const ado::ConnectionPtr& connection, const std::string& sql);

// A value as the texts below show it: "<null>" for Null, otherwise its text.
std::string ValueText(const Variant& v);

// The values of the first column, as text, in the order returned.
std::vector<std::string> Column(const ado::ConnectionPtr& connection, const std::string& sql);

// The rows of a query, each as its column texts joined by '|'.
Rows QueryRows(const ado::ConnectionPtr& connection, const std::string& sql);

// The current and following rows of an open recordset, as QueryRows gives them; leaves it at EOF.
Rows RecordsetRows(ado::Recordset& rs);

// The rows of a result set as a backend connection gives it, below the data-access client, as
// QueryRows gives them.
Rows ResultRows(const ado::ResultSet& result);

// Every table of the connection's database with every row, as text in a fixed order: two snapshots
// are equal when the database's content is (journal files and page layout aside).
std::string ContentSnapshot(const ado::ConnectionPtr& connection);

// An updatable recordset over the whole table.
ado::RecordsetPtr OpenTable(const ado::ConnectionPtr& connection, const std::string& table);

}  // namespace tw::test
