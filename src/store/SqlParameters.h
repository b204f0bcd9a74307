// The parameters of an SQL text as SQLite numbers them, found without a database: a saved filter
// names the computer it runs for as ":MachineName", and the callers that bind values by position
// (the event grid, the report) need to know where that parameter is.
//
// Thread safety: pure functions.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

namespace quorvex::store {

// Entry i names parameter i + 1 with its prefix (":MachineName", "@x", "$y"); an anonymous or
// numbered parameter ("?", "?3") is an empty entry. Text in quotes, in brackets and in comments
// holds no parameters. The numbering is SQLite's: "?NNN" is number NNN, a new name or "?" takes
// the largest number so far plus one, a name seen before keeps its number.
QStringList sqlParameterNames(const QString &sql);

// Whether the SQL has a parameter of this name (without prefix, compared without regard to case).
bool sqlHasParameter(const QString &sql, const QString &name);

// Values for binding by position: the value for each parameter of this name, null for any other.
QVariantList sqlParameterValues(const QString &sql, const QString &name, const QVariant &value);

} // namespace quorvex::store
