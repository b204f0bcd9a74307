// The status-bar panes: the red section drawn apart from the rest, the cancel button state and
// its clicks, the drop-down of the menu pane.
#include "foundation/gui/StatusPanes.h"

#include <QImage>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

using namespace quorvex::gui;

namespace {

// Every render uses the same fixed 400x22 size, so images of two panes, or of one pane at two
// moments, can be compared pixel for pixel; QCOMPARE on QImage needs equal size and format.
QImage render(TCustomDrawStatusPane &pane)
{
    pane.resize(400, 22);
    QImage image(pane.size(), QImage::Format_RGB32);
    pane.render(&image);
    return image;
}

bool isRed(QRgb c)
{
    // A pixel counts as red only when red is above 150 and green and blue are both below 100. For
    // example, (200, 30, 30) counts but a grey (128, 128, 128) does not, so softened text edges
    // mostly fall outside.
    return qRed(c) > 150 && qGreen(c) < 100 && qBlue(c) < 100;
}

// Where text was drawn, whatever its colour: first and last column and the number of pixels.
struct InkExtent
{
    int left = -1;
    int right = -1;
    int pixels = 0;
};

InkExtent inkExtent(const QImage &image, QRgb background)
{
    InkExtent ink;
    // Three pixels are skipped on every side, so the pane's frame is not counted as ink.
    for (int y = 3; y < image.height() - 3; ++y)
        for (int x = 3; x < image.width() - 3; ++x)
            if (image.pixel(x, y) != background) {
                ++ink.pixels;
                // A left of -1 means no ink yet, so the first hit sets it and later hits take the
                // minimum. An image with no ink returns -1, -1, 0.
                ink.left = ink.left < 0 ? x : qMin(ink.left, x);
                ink.right = qMax(ink.right, x);
            }
    return ink;
}

} // namespace

class TestStatusPanes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void splitCaption_data()
    {
        QTest::addColumn<QString>("caption");
        // The flag is held as "0" or "1", so one QStringList comparison covers all four results.
        QTest::addColumn<QStringList>("parts"); // before, red, after, hasRed
        QTest::newRow("plain") << "3 Records" << QStringList{"3 Records", "", "", "0"};
        QTest::newRow("marked") << "Processing Machine: <RED>SRV01</RED> starting..."
                                << QStringList{"Processing Machine: ", "SRV01", " starting...", "1"};
        // Only the first marker pair is split out; any later marker stays as literal text in the
        // after part.
        QTest::newRow("second marker is text")
            << "a<RED>b</RED>c<RED>d</RED>" << QStringList{"a", "b", "c<RED>d</RED>", "1"};
        // Without a closing tag, the rest of the caption becomes the red part and the after part
        // is empty.
        QTest::newRow("no close") << "a<RED>b" << QStringList{"a", "b", "", "1"};
        // The after part is cut to 255 characters, so the 300 trailing 'y' characters come back as
        // 255.
        QTest::newRow("after cut at 255")
            << "<RED>x</RED>" + QString(300, 'y') << QStringList{"", "x", QString(255, 'y'), "1"};
    }

    void splitCaption()
    {
        QFETCH(QString, caption);
        QFETCH(QStringList, parts);
        const RedCaption split = splitRedCaption(caption);
        QCOMPARE((QStringList{split.before, split.red, split.after, split.hasRed ? "1" : "0"}), parts);
    }

    void redSectionDrawnApart()
    {
        TCustomDrawStatusPane marked, plain;
        marked.setCaption(QStringLiteral("Processing Machine: <RED>%1</RED>").arg("SRV01") + " starting...");
        plain.setCaption(QStringLiteral("Processing Machine: SRV01 starting..."));
        const QImage withRed = render(marked);
        const QImage without = render(plain);
        // The background is sampled 5 pixels from the right edge at mid-height, a point taken to
        // lie past the end of the plain caption.
        const QRgb background = without.pixel(without.width() - 5, without.height() / 2);

        // The same text in the same place (within the pixel the separate runs may shift by):
        // no marker is drawn.
        const InkExtent red = inkExtent(withRed, background), normal = inkExtent(without, background);
        // More than 300 ink pixels proves text was really drawn, so the extent checks below cannot
        // pass on two empty images.
        QVERIFY(normal.pixels > 300);
        QVERIFY(qAbs(red.left - normal.left) <= 1);
        QVERIFY2(qAbs(red.right - normal.right) <= 3,
                 qPrintable(QString("%1 %2").arg(red.right).arg(normal.right)));
        // The ink counts must differ by less than a tenth. With 1000 normal pixels, a difference
        // of up to 99 passes.
        QVERIFY(qAbs(red.pixels - normal.pixels) * 10 < normal.pixels);

        // Red only over the computer name.
        const QFontMetrics fm(marked.font());
        // The name is expected to start at the contents left edge, plus 3 pixels of padding, plus
        // the prefix width. Red pixels may stray 2 pixels past either end.
        const int nameLeft = marked.contentsRect().left() + 3 + fm.horizontalAdvance("Processing Machine: ");
        const int nameRight = nameLeft + fm.horizontalAdvance("SRV01");
        int redPixels = 0;
        for (int y = 0; y < withRed.height(); ++y)
            for (int x = 0; x < withRed.width(); ++x) {
                // The unmarked caption must hold no red at all, so any red in the marked render
                // comes from the marker.
                QVERIFY(!isRed(without.pixel(x, y)));
                if (isRed(withRed.pixel(x, y))) {
                    ++redPixels;
                    QVERIFY2(x >= nameLeft - 2 && x <= nameRight + 2, qPrintable(QString::number(x)));
                }
            }
        QVERIFY(redPixels > 20);
    }

    void captionWaitsWhileButtonShows()
    {
        TThreadCancelStatusPane pane;
        pane.setCaption(QStringLiteral("0 Records"));
        const int textFrame = pane.frameStyle();
        pane.setShowButton(true);
        const QImage button = render(pane);
        pane.setCaption(QStringLiteral("12 Records"));
        // While the button shows, a new caption does not change the drawing. The caption is kept
        // and appears once the button is hidden.
        QCOMPARE(render(pane), button);
        QCOMPARE(pane.alignment(), Qt::AlignHCenter);

        pane.setShowButton(false);
        QCOMPARE(pane.caption(), QStringLiteral("12 Records"));
        QCOMPARE(pane.frameStyle(), textFrame);
        QCOMPARE(pane.alignment(), Qt::AlignLeft);
        QVERIFY(render(pane) != button);
    }

    void buttonBlinksInRed()
    {
        TThreadCancelStatusPane pane;
        pane.setShowButton(true);
        auto redCount = [&] {
            const QImage image = render(pane);
            int n = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    n += isRed(image.pixel(x, y));
            return n;
        };
        const int first = redCount();
        pane.blink();
        const int second = redCount();
        // One blink flips the red state: exactly one of the two renders has red, whichever state
        // the pane started in.
        QVERIFY((first > 0) != (second > 0));
    }

    void clickCancels()
    {
        TThreadCancelStatusPane pane;
        pane.resize(100, 20);
        QSignalSpy cancel(&pane, &TThreadCancelStatusPane::OnButtonClick);
        QSignalSpy plainClick(&pane, &TThreadCancelStatusPane::clicked);
        // Without the button a click only emits clicked. With the button it emits OnButtonClick
        // and disables the pane until the button is hidden again.
        QTest::mouseClick(&pane, Qt::LeftButton);
        QCOMPARE(cancel.count(), 0);
        QCOMPARE(plainClick.count(), 1);

        pane.setShowButton(true);
        QTest::mouseClick(&pane, Qt::LeftButton);
        QCOMPARE(cancel.count(), 1);
        QVERIFY(!pane.isEnabled());
        pane.setShowButton(false);
        QVERIFY(pane.isEnabled());
    }

    void menuPaneTerminates()
    {
        TThreadMenuCancelStatusPane pane;
        pane.resize(100, 20);
        QCOMPARE(pane.DropDownMenu()->objectName(), QStringLiteral("DropDownMenu"));
        QCOMPARE(pane.mniTerminateNormal()->text(), QStringLiteral("Terminate - Normal"));
        QCOMPARE(pane.mniTerminateHard()->text(), QStringLiteral("Terminate - Hard"));
        // This is the arrow position expected for the 100x20 size set above.
        QCOMPARE(pane.arrowPoint(), QPoint(90, 12));

        // Without a handler the item does nothing, not even disable the pane.
        pane.setShowButton(true);
        pane.mniTerminateNormal()->trigger();
        QVERIFY(pane.isEnabled());

        QSignalSpy hard(&pane, &TThreadMenuCancelStatusPane::OnTerminateHardClick);
        // With the button shown, a click opens the drop-down. Terminate - Hard then emits its
        // signal and disables the pane.
        QTest::mouseClick(&pane, Qt::LeftButton);
        QVERIFY(pane.DropDownMenu()->isVisible());
        pane.mniTerminateHard()->trigger();
        QCOMPARE(hard.count(), 1);
        QVERIFY(!pane.isEnabled());
    }
};

QTEST_MAIN(TestStatusPanes)
#include "test_StatusPanes.moc"
