// Where the program's database lives: the program folder (the executable's folder), the "Data"
// folder beside it (moved with the program folder by QUORVEX_HOME, for installs whose program
// folder is read-only), the database file in it, and the rule that says whether a database
// exists there already.
//
// Thread safety: every function may be called from any thread; the paths are computed on each
// call, so a test may change QUORVEX_HOME between calls.
#pragma once

#include <QString>

namespace quorvex::store {

// The folder of the running executable, with a trailing slash; never the working folder.
QString programFolder();

// The folder that holds "Data" (and "Settings.ini"): QUORVEX_HOME when it is set, otherwise the
// program folder; with a trailing slash.
QString homeFolder();

// homeFolder() + "Data/".
QString databaseFolder();

// The database file name inside the database folder.
inline constexpr char kDatabaseFileName[] = "Quorvex.db";

// databaseFolder() + "Quorvex.db".
QString databaseFilePath();

// True when the file exists and is an SQLite database that holds a table "Machines" (any letter
// case). A file that is missing, empty of that table or not a database at all gives false, and so
// does a URI name (see isUriFileName); the file is only read.
bool databaseExists(const QString &databaseFile);

// Whether SQLite would take the name as a URI ("file:..." in any letter case), whose parameters
// can ask for another file or mode than the name seems to say. The store refuses such names; a
// file whose name begins so is given as "./file:...".
bool isUriFileName(const QString &databaseFile);

// The text of the store's refusal of a URI name, "The database NAME cannot be opened: ...".
QString uriFileNameRefusal(const QString &databaseFile);

} // namespace quorvex::store
