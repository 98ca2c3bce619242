// Put in front of every source of the loadable extension: SQLite's functions are called through the
// routines the loading program hands over, never through a library of the module's own.
#pragma once

#include <sqlite3ext.h>

SQLITE_EXTENSION_INIT3
