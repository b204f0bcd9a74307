/*
 * Builds a fixed-size wizard dialog with a header band, a stack of pages that begins with Welcome
 * and ends with Finished, and Back, Next, Finish and Cancel buttons. showPage is where every page
 * is entered: it sets that page's header texts, button mask and branding picture, then calls
 * WizardPageChanged, where a concrete wizard may change the texts, the buttons or m_nextPage. Next
 * and Back keep a history stack of visited pages, so a wizard that skips pages goes back along the
 * route it took. Button enabling waits while updates are locked and is applied from the mask when
 * the last lock is released.
 */
#include "foundation/gui/BaseWizardForm.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

namespace quorvex::gui {

namespace {

// The fixed window size; the branding picture takes 132 pixels at the left of Welcome and
// Finished.
constexpr int kClientWidth = 487;
constexpr int kClientHeight = 395;
constexpr int kBrandingWidth = 132;

// The Welcome and the Finished page: the branding picture's place on the left, the page's own
// content on the right.
QWidget *framePage(const QString &name, QWidget *parent)
{
    // welcomeLayout and finishedLayout find the content layout by its object name, so it must stay
    // name + "Content"; placeBranding fills the slot to its left later.
    auto *page = new QWidget(parent);
    page->setObjectName(name);
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto *content = new QVBoxLayout;
    content->setObjectName(name + QStringLiteral("Content"));
    content->setContentsMargins(0, 12, 12, 12);
    row->addLayout(content, 1);
    return page;
}

} // namespace

QPixmap wizardBrandingPixmap(const QSize &size)
{
    // fillRect covers the whole pixmap, so nothing of its uninitialised content shows.
    QPixmap pixmap(size);
    QPainter painter(&pixmap);
    QLinearGradient band(0, 0, 0, size.height());
    band.setColorAt(0, QColor(0x1f, 0x4e, 0x8c));
    band.setColorAt(1, QColor(0x0b, 0x23, 0x45));
    painter.fillRect(pixmap.rect(), band);
    const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_DriveNetIcon);
    painter.drawPixmap(QRect((size.width() - 48) / 2, 28, 48, 48), icon.pixmap(48, 48));
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(17);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 88, size.width(), 26), Qt::AlignCenter, QStringLiteral("Quorvane"));
    font.setBold(false);
    font.setPixelSize(11);
    painter.setFont(font);
    painter.setPen(QColor(0xc8, 0xd8, 0xee));
    painter.drawText(QRect(8, 114, size.width() - 16, 40), Qt::AlignHCenter | Qt::TextWordWrap,
                     QStringLiteral("Event logs of the whole network"));
    return pixmap;
}

TZulBaseWizardForm::TZulBaseWizardForm(QWidget *owner)
    : TZulBaseWndParentOwnerForm(owner)
    , m_header(new HeaderBand(this))
    , m_pages(new QStackedWidget(this))
    , m_welcome(framePage(QStringLiteral("tsWelcome"), m_pages))
    , m_finished(framePage(QStringLiteral("tsFinished"), m_pages))
    , m_branding(new QLabel(this))
    , m_back(new QPushButton(tr("< Back"), this))
    , m_next(new QPushButton(tr("Next >"), this))
    , m_finish(new QPushButton(tr("Finish"), this))
    , m_cancel(new QPushButton(tr("Cancel"), this))
{
    setObjectName(QStringLiteral("ZulBaseWizardForm"));
    setWindowTitle(tr("Wizard"));
    // A dialog border: neither resized nor minimised.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(kClientWidth, kClientHeight);
    m_header->lblTop()->setObjectName(QStringLiteral("laHeader"));
    m_header->lblBottom()->setObjectName(QStringLiteral("laHeaderDetail"));
    m_pages->setObjectName(QStringLiteral("PageControl"));
    m_pages->addWidget(m_welcome);
    m_pages->addWidget(m_finished);
    m_branding->setObjectName(QStringLiteral("imgBranding"));
    m_branding->setFixedWidth(kBrandingWidth);
    m_branding->setScaledContents(true);
    // Drawn 280 pixels high; scaled contents stretches it to the label's own size.
    m_branding->setPixmap(wizardBrandingPixmap(QSize(kBrandingWidth, 280)));

    const struct
    {
        QPushButton *button;
        const char *name;
    } buttons[] = {
        {m_back, "btnBack"}, {m_next, "btnNext"}, {m_finish, "btnFinish"}, {m_cancel, "btnCancel"}};
    for (const auto &b : buttons) {
        b.button->setObjectName(QLatin1String(b.name));
        b.button->setMinimumWidth(75);
    }
    connect(m_back, &QPushButton::clicked, this, &TZulBaseWizardForm::Back);
    connect(m_next, &QPushButton::clicked, this, &TZulBaseWizardForm::Next);
    connect(m_finish, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *bottom = new QWidget(this);
    bottom->setObjectName(QStringLiteral("pnlBottom"));
    bottom->setFixedHeight(41);
    auto *row = new QHBoxLayout(bottom);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(0);
    row->addStretch();
    row->addWidget(m_back);
    row->addWidget(m_next);
    row->addSpacing(10);
    row->addWidget(m_finish);
    row->addSpacing(6);
    row->addWidget(m_cancel);

    // Each call makes a new sunken line, one above the pages and one below.
    auto line = [this] {
        auto *frame = new QFrame(this);
        frame->setFrameShape(QFrame::HLine);
        frame->setFrameShadow(QFrame::Sunken);
        return frame;
    };
    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);
    frame->addWidget(m_header);
    frame->addWidget(line());
    frame->addWidget(m_pages, 1);
    frame->addWidget(line());
    frame->addWidget(bottom);

    // The start: nothing visited yet, "Next >" goes to the second page, Welcome shown.
    showPage(0);
}

QLabel *TZulBaseWizardForm::laHeader() const
{
    return m_header->lblTop();
}

QLabel *TZulBaseWizardForm::laHeaderDetail() const
{
    return m_header->lblBottom();
}

// Pages go just before Finished, so Welcome stays index 0 and Finished the last; the returned
// index is where the page landed.
int TZulBaseWizardForm::addPage(QWidget *page)
{
    // Finished stays the last page.
    return m_pages->insertWidget(m_pages->indexOf(m_finished), page);
}

QVBoxLayout *TZulBaseWizardForm::welcomeLayout() const
{
    return m_welcome->findChild<QVBoxLayout *>(QStringLiteral("tsWelcomeContent"));
}

QVBoxLayout *TZulBaseWizardForm::finishedLayout() const
{
    return m_finished->findChild<QVBoxLayout *>(QStringLiteral("tsFinishedContent"));
}

int TZulBaseWizardForm::currentPage() const
{
    return m_pages->currentIndex();
}

int TZulBaseWizardForm::pageCount() const
{
    return m_pages->count();
}

void TZulBaseWizardForm::setHeader(const QString &header, const QString &detail)
{
    m_header->setTexts(header, detail);
}

void TZulBaseWizardForm::WizardPageChanged(int, int) {}

void TZulBaseWizardForm::showPage(int index)
{
    // Indexes outside the stack are ignored with no change.
    if (index < 0 || index >= m_pages->count())
        return;
    // Painting and button enabling wait until the page is fully set up.
    LockUpdates();
    // Unlocked whatever the concrete wizard's evaluation does.
    auto unlock = qScopeGuard([this] { UnlockUpdates(); });
    m_pages->setCurrentIndex(index);
    const int last = m_pages->count() - 1;
    // Index 0 is Welcome and the last index is Finished; every page between gets placeholder
    // texts, which WizardPageChanged may replace.
    if (index == 0) {
        m_mask = kButtonNext | kButtonCancel;
        setHeader(tr("Welcome"), tr("This Wizard will step you through each required step."));
        placeBranding(m_welcome);
    } else if (index == last) {
        // Cancel stays available on Finished only when CancelOnFinish is set.
        m_mask = kButtonBack | kButtonFinish | (CancelOnFinish ? kButtonCancel : 0);
        setHeader(tr("Finished"), QString());
        placeBranding(m_finished);
    } else {
        m_mask = kButtonBack | kButtonNext | kButtonCancel;
        setHeader(tr("Specify a Heading"), tr("Use the WizardPageChanged abstract method"));
    }
    // Runs only once the window is visible, so the constructor's showPage(0) reaches no override;
    // showEvent records the starting page as the first previous page.
    if (isVisible()) {
        const int previous = m_previousPage;
        m_previousPage = index;
        WizardPageChanged(previous, index);
    }
    // The guard is dismissed and the lock released by hand so the mask is applied before focus
    // moves; if WizardPageChanged throws, the guard still releases it.
    unlock.dismiss();
    UnlockUpdates();
    // Welcome focuses Next and Finished focuses Finish; on the pages between, Next becomes the
    // default button without taking focus.
    QPushButton *focused = index == last ? m_finish : index == 0 ? m_next : nullptr;
    if (focused) {
        focused->setDefault(true);
        focused->setFocus();
    } else {
        m_next->setDefault(true);
    }
}

void TZulBaseWizardForm::Next()
{
    // The page being left goes onto the history, so Back returns to it even after a skip: on page
    // 1 with m_nextPage 3, Next shows page 3, pushes 1 and sets m_nextPage to 4.
    m_history.append(currentPage());
    const int target = m_nextPage;
    m_nextPage = target + 1; // the new page may choose another in WizardPageChanged
    showPage(target);
}

void TZulBaseWizardForm::Back()
{
    // The page being left becomes the Next target, so Next from the returned page goes forward to
    // it again; an empty history returns to Welcome.
    m_nextPage = currentPage();
    showPage(m_history.isEmpty() ? 0 : m_history.last());
    if (!m_history.isEmpty())
        m_history.removeLast();
}

// Removing the newest entry makes Back go one page further back.
void TZulBaseWizardForm::DropLastHistoryEntry()
{
    if (!m_history.isEmpty())
        m_history.removeLast();
}

// The bit takes effect at once unless updates are locked.
void TZulBaseWizardForm::SetButton(int bit)
{
    m_mask |= bit;
    applyMask();
}

void TZulBaseWizardForm::ClearButton(int bit)
{
    m_mask &= ~bit;
    applyMask();
}

void TZulBaseWizardForm::EnableNext(bool enabled)
{
    if (enabled)
        SetButton(kButtonNext);
    else
        ClearButton(kButtonNext);
}

void TZulBaseWizardForm::LockUpdates()
{
    // Counted, so nested locks enable painting again only at the last unlock.
    if (m_locks++ == 0)
        setUpdatesEnabled(false);
}

void TZulBaseWizardForm::UnlockUpdates()
{
    // Extra unlocks are ignored, so the count never goes below zero.
    if (m_locks == 0)
        return;
    if (--m_locks == 0) {
        setUpdatesEnabled(true);
        // Button changes made while locked only changed the mask; they are applied here.
        applyMask();
    }
}

void TZulBaseWizardForm::applyMask()
{
    if (m_locks > 0)
        return;
    m_back->setEnabled(m_mask & kButtonBack);
    m_next->setEnabled(m_mask & kButtonNext);
    m_finish->setEnabled(m_mask & kButtonFinish);
    m_cancel->setEnabled(m_mask & kButtonCancel);
}

void TZulBaseWizardForm::placeBranding(QWidget *page)
{
    // The page's layout is the row framePage made; the label moves between Welcome and Finished
    // and leaves the old page's layout first, so it sits in one layout at a time.
    auto *row = static_cast<QHBoxLayout *>(page->layout());
    if (m_branding->parentWidget() == page)
        return;
    if (QWidget *old = m_branding->parentWidget(); old && old->layout())
        old->layout()->removeWidget(m_branding);
    m_branding->setParent(page);
    row->insertWidget(0, m_branding);
    // setParent hides a widget, so it must be shown again.
    m_branding->show();
}

void TZulBaseWizardForm::showEvent(QShowEvent *event)
{
    TZulBaseWndParentOwnerForm::showEvent(event);
    // Only the first showing records the starting page as the previous page for the first
    // WizardPageChanged.
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    m_previousPage = currentPage();
}

} // namespace quorvex::gui
