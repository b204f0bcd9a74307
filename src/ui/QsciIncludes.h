// QScintilla's headers use the keywords "signals" and "slots", which this project switches off
// (QT_NO_KEYWORDS): include them only through this file.
#pragma once

#define signals Q_SIGNALS
#define slots Q_SLOTS
#include <Qsci/qsciapis.h>
#include <Qsci/qscilexersql.h>
#include <Qsci/qsciscintilla.h>
#undef signals
#undef slots
