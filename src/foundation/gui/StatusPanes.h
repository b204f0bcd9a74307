// Status-bar panes of the progress windows: TCustomDrawStatusPane draws a caption with one red
// section ("<RED>" text "</RED>"); TBaseThreadCancelStatusPane turns into a blinking "Cancel"
// button while a worker runs (TThreadCancelStatusPane: a click asks to cancel;
// TThreadMenuCancelStatusPane: a click opens "Terminate - Normal"/"Terminate - Hard").
//
// Ownership: panes are children of their status bar. Thread safety: main thread only; workers
// reach them through their window's queued calls.
#pragma once

#include <QFrame>
#include <QString>

class QMenu;
class QAction;
class QTimer;

namespace quorvex::gui {

// A caption split at its first marked section; hasRed is false when there is none.
struct RedCaption
{
    QString before;
    QString red;
    QString after;
    bool hasRed = false;
};
RedCaption splitRedCaption(const QString &caption);

class TCustomDrawStatusPane : public QFrame
{
    Q_OBJECT
public:
    explicit TCustomDrawStatusPane(QWidget *parent = nullptr);

    QString caption() const { return m_caption; }
    virtual void setCaption(const QString &caption);
    void setCaptionOffset(int offset) { m_captionOffset = offset; }
    void setAlignment(Qt::Alignment alignment);
    Qt::Alignment alignment() const { return m_alignment; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    // The text drawn and its colour; the cancel panes show "Cancel" in their blink colour.
    virtual QString shownText() const { return m_caption; }
    virtual QColor shownColor() const;

    QString m_caption;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    int m_captionOffset = 2;
};

class TBaseThreadCancelStatusPane : public TCustomDrawStatusPane
{
    Q_OBJECT
    Q_PROPERTY(bool ShowButton READ ShowButton WRITE setShowButton)
public:
    explicit TBaseThreadCancelStatusPane(QWidget *parent = nullptr);
    ~TBaseThreadCancelStatusPane() override;

    bool ShowButton() const { return m_showButton; }
    void setShowButton(bool on);
    void setCaption(const QString &caption) override;
    QString savedCaption() const { return m_savedCaption; }
    void setBlinkColor(const QColor &color) { m_blinkColor = color; }
    // One blink step (the blink timer calls it; tests may too).
    void blink();
    bool blinkOn() const { return m_blinkOn; }

protected:
    QString shownText() const override;
    QColor shownColor() const override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void showPressed();

private:
    bool m_showButton = false;
    QString m_savedCaption;
    int m_savedFrameStyle = 0;
    Qt::Alignment m_savedAlignment = Qt::AlignLeft;
    bool m_cursorSaved = false;
    bool m_blinkOn = false;
    QColor m_blinkColor = Qt::red;
    QTimer *m_blinkTimer = nullptr;
};

class TThreadCancelStatusPane : public TBaseThreadCancelStatusPane
{
    Q_OBJECT
public:
    explicit TThreadCancelStatusPane(QWidget *parent = nullptr);

Q_SIGNALS:
    void OnButtonClick();
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
};

class TThreadMenuCancelStatusPane : public TBaseThreadCancelStatusPane
{
    Q_OBJECT
public:
    explicit TThreadMenuCancelStatusPane(QWidget *parent = nullptr);

    QMenu *DropDownMenu() const { return m_menu; }
    QAction *mniTerminateNormal() const { return m_normal; }
    QAction *mniTerminateHard() const { return m_hard; }
    // Where the drop-down arrow is drawn and the menu opens.
    QPoint arrowPoint() const { return {width() - 10, (height() + 5) / 2}; }

Q_SIGNALS:
    void OnTerminateNormalClick();
    void OnTerminateHardClick();
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QMenu *m_menu = nullptr;
    QAction *m_normal = nullptr;
    QAction *m_hard = nullptr;
};

} // namespace quorvex::gui
