// InputQuery: the input box that asks the user for one line of text, with a caption, a prompt,
// "OK" and "Cancel". The value given is shown first and receives the answer.
//
// Ownership: the box lives for one call. Thread safety: GUI thread only; the shown hook is a
// process-wide seam for tests, set on the GUI thread.
#pragma once

#include <QString>
#include <functional>

class QInputDialog;
class QWidget;

namespace quorvex::gui {

// True with the typed text in value when the user pressed OK; false (value unchanged) otherwise.
bool InputQuery(QWidget *owner, const QString &caption, const QString &prompt, QString &value);

// Runs once each input box is shown (tests answer it); an empty function removes it.
void setInputQueryShownHook(std::function<void(QInputDialog &)> hook);

} // namespace quorvex::gui
