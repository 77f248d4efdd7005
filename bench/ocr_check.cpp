// How much of a talk's own text the searchable PDF holds, and how fast it is
// read. A deck is painted here in the manner of real lecture slides (a dark
// title bar with the lecture's name, bullets in several fonts, thin ones
// among them, coloured boxes with light and dark text, a diagram, a table, a
// chart, code, and a small navigation bar of three coloured parts) and
// written as a PDF by Qt, whose own text, as pdftotext gives it, is the
// reference. Its pages are rasterised at 1280 x 720 by pdftoppm, as a screen
// shows them, and read:
//
//   1. once for each way of preparing the pictures, to show what each step
//      buys, as the share of the deck's words found (words of three or more
//      letters and digits, repeats counted, page by page, case aside);
//   2. then exported as `tarnwick export --searchable` does, timed, and the
//      PDF's text compared, its pictures taken out with pdfimages and
//      compared with the pages pixel for pixel.
//
//   tarnwick_ocr_check [--deck FILE.pdf] [--keep DIR] [--pages N] [--quick]
//
// --deck reads a real presentation instead of the painted one. --quick skips
// the comparison of the preparations. Exits 1 when the exported PDF holds
// less than 90 % of the words, loses a picture, or takes more than 1.5 s a
// page.

#include "core/page_export.h"
#include "support/text_pictures.h"
#include "utils/text_recognizer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Paints or takes a deck, turns it into page pictures and scores what is read back from them by
// the words found. paint_deck draws through one Deck, which carries the painter, page number and
// section from slide to slide. run starts the outside PDF tools, and words_of turns text from each
// source into counts that compare sets against the reference. main works strictly in order, since
// later steps read files that earlier ones left in the work folder. The list of pictures fixes the
// number of pages for everything after it.
constexpr int width = 1280;
// Width and height serve twice, as the range of the painter's coordinates and as the size asked of
// pdftoppm, so a coordinate in paint_deck is also a pixel in the page picture.
constexpr int height = 720;

const QColor navy(24, 44, 92);
const QColor mid_blue(52, 88, 156);
const QColor pale_blue(205, 218, 240);
const QColor ink(28, 28, 34);

// Sizes are set in pixels, not points, so that they share the unit of the slide coordinates. Deck
// relies on this: bullets computes its spacing from pixelSize(), which is -1 for a font that was
// sized in points.
QFont font(const QString& family, int pixels, int weight = QFont::Normal, bool italic = false)
{
    QFont result(family);
    result.setPixelSize(pixels);
    result.setWeight(QFont::Weight(weight));
    result.setItalic(italic);
    return result;
}

// Drawing state shared by the slides. The painter is borrowed and must outlive the Deck; page
// counts from 1 and, like section, has to be brought up to date before frame is called, because
// frame prints both.
struct Deck
{
    QPainter* painter;
    int page;
    int pages;
    QString section;

    // Must come first on each page: it fills the whole page with the background and would cover
    // anything drawn earlier. An empty title leaves out the blue title bar, as on the title page.
    void frame(const QString& title)
    {
        QPainter& p = *painter;
        p.fillRect(0, 0, width, height, QColor(252, 252, 250));
        // The top bar: the lecture and the sections, the current one brighter.
        p.fillRect(0, 0, width, 30, navy);
        p.setFont(font(QStringLiteral("DejaVu Sans"), 12));
        const QStringList sections { QStringLiteral("Introduction"), QStringLiteral("Models"), QStringLiteral("Paxos"),
            QStringLiteral("Raft"), QStringLiteral("Evaluation"), QStringLiteral("Summary") };
        int x = 16;
        for (const QString& name : sections) {
            // The current section is found by comparing text, so a section handed to the deck must
            // be spelled exactly as in the list above; with another spelling no name is lit up.
            p.setPen(name == section ? QColor(255, 255, 255) : QColor(150, 165, 200));
            p.drawText(QRect(x, 0, 200, 30), Qt::AlignVCenter, name);
            // Each name starts 22 units after the measured end of the one before, so the gaps stay
            // even whatever the lengths of the names.
            x += p.fontMetrics().horizontalAdvance(name) + 22;
        }
        if (!title.isEmpty()) {
            p.fillRect(0, 30, width, 62, mid_blue);
            p.setPen(Qt::white);
            p.setFont(font(QStringLiteral("DejaVu Sans"), 30, QFont::Bold));
            p.drawText(QRect(40, 30, width - 80, 62), Qt::AlignVCenter, title);
        }
        // The navigation bar: author, short title, date and page.
        const int top = height - 22;
        p.fillRect(0, top, width / 3, 22, navy);
        p.fillRect(width / 3, top, width / 3, 22, mid_blue);
        // The last part takes what integer division leaves: 1280 / 3 gives 426 and 2 * 1280 / 3
        // gives 853, so this part is 1280 - 853 = 427 wide and ends exactly at the right edge.
        p.fillRect(2 * width / 3, top, width - 2 * width / 3, 22, pale_blue);
        p.setFont(font(QStringLiteral("DejaVu Sans"), 11));
        p.setPen(Qt::white);
        p.drawText(
            QRect(0, top, width / 3, 22), Qt::AlignCenter, QStringLiteral("Margaret Holloway (Kestrel University)"));
        p.drawText(QRect(width / 3, top, width / 3, 22), Qt::AlignCenter, QStringLiteral("Consensus and Replication"));
        p.setPen(navy);
        p.drawText(QRect(2 * width / 3 + 12, top, width / 3 - 24, 22), Qt::AlignVCenter | Qt::AlignLeft,
            QStringLiteral("14 March 2024"));
        p.drawText(QRect(2 * width / 3 + 12, top, width / 3 - 24, 22), Qt::AlignVCenter | Qt::AlignRight,
            QStringLiteral("%1 / %2").arg(page).arg(pages));
    }

    // Bullets from y on; a line that starts with "-" is a sub-bullet.
    int bullets(int x, int y, const QStringList& lines, const QFont& main, const QFont& sub, const QColor& colour = ink)
    {
        QPainter& p = *painter;
        for (const QString& line : lines) {
            // The dash is only a mark for nesting. It is cut off before drawing, so it never
            // enters the PDF's own text, and it selects the sub font, the indent of 40 and a dot
            // in place of a square.
            const bool nested = line.startsWith(QLatin1Char('-'));
            const QFont& f = nested ? sub : main;
            p.setFont(f);
            const int size = f.pixelSize();
            const int left = x + (nested ? 40 : 0);
            p.setBrush(nested ? colour : mid_blue);
            p.setPen(Qt::NoPen);
            if (nested)
                p.drawEllipse(QPointF(left + 5, y + size * 0.62), 3, 3);
            else
                p.drawRect(QRectF(left, y + size * 0.45, 9, 9));
            // The pen was switched off for the bullet's shape so that it has no outline. Text is
            // drawn with the pen, so it must be set again here.
            p.setPen(colour);
            const QString text = nested ? line.mid(1).trimmed() : line;
            // The text begins 22 right of the bullet, and the width shrinks with the indent, so
            // both levels wrap at the same edge. With x = 60, a main line runs from 82 for 1140
            // units and a sub-bullet from 122 for 1100, both ending at 1222.
            p.drawText(QRect(left + 22, y, width - left - 80, size * 3), Qt::TextWordWrap, text);
            // Measures the wrapped height with the same rectangle, flags and font as the drawing;
            // if they differed, the line breaks could differ too and the next bullet would land at
            // the wrong height.
            const QRect used = p.fontMetrics().boundingRect(
                QRect(left + 22, y, width - left - 80, size * 3), Qt::TextWordWrap, text);
            // Half the font size is added as a gap. A 24 pixel line thus moves y on by its wrapped
            // height plus 12, and a 20 pixel one by its height plus 10.
            y += used.height() + size / 2;
        }
        return y;
    }

    // A box with a coloured heading and a body, in the manner of a theorem.
    void block(const QRect& area, const QColor& head, const QColor& body, const QString& title,
        const QStringList& lines, const QColor& title_ink = Qt::white, const QColor& body_ink = ink,
        const QFont& body_font = QFont())
    {
        QPainter& p = *painter;
        p.setPen(Qt::NoPen);
        p.setBrush(body);
        // The body is painted over the full area first and the heading on top of it, so the two
        // need no exact seam between them.
        p.drawRoundedRect(area, 8, 8);
        p.setBrush(head);
        p.drawRoundedRect(QRect(area.left(), area.top(), area.width(), 40), 8, 8);
        // Squares off the lower half of the heading. The rounded shape is 40 high with corners of
        // radius 8, and this strip from 20 to 40 covers its two lower corners, leaving only the
        // upper ones round.
        p.drawRect(QRect(area.left(), area.top() + 20, area.width(), 20));
        p.setPen(title_ink);
        p.setFont(font(QStringLiteral("DejaVu Sans"), 20, QFont::Bold));
        p.drawText(QRect(area.left() + 16, area.top(), area.width() - 32, 40), Qt::AlignVCenter, title);
        p.setPen(body_ink);
        // A default QFont is sized in points and reports a pixel size of -1, which is how a
        // missing body_font is recognised. A caller's font therefore counts only if it was sized
        // in pixels, as font() does.
        const QFont f = body_font.pixelSize() > 0 ? body_font : font(QStringLiteral("DejaVu Sans"), 20);
        p.setFont(f);
        // The body starts 12 below the heading, which is 40 high.
        int y = area.top() + 52;
        for (const QString& line : lines) {
            // The room for a line reaches from the current y to the bottom of the box, so it
            // shrinks as lines are added; the height measured in the same room moves y down, with
            // 8 between lines.
            const QRect room(area.left() + 16, y, area.width() - 32, area.bottom() - y);
            p.drawText(room, Qt::TextWordWrap, line);
            y += p.fontMetrics().boundingRect(room, Qt::TextWordWrap, line).height() + 8;
        }
    }
};

// Draws a fixed set of fourteen slides. The pages argument does not choose how many: it is only
// printed in the navigation bar as the total, so adding or removing a slide means changing the
// number main passes as well.
void paint_deck(const QString& path, int pages)
{
    QPdfWriter writer(path);
    // Together with the page size this makes one painter unit one pixel of the picture: 960 points
    // / 72 * 96 = 1280 and 540 / 72 * 96 = 720. Changing either alone would shift or scale all the
    // slides.
    writer.setResolution(96);
    writer.setPageSize(QPageSize(QSizeF(960, 540), QPageSize::Point));
    // Without margins the origin lies in the corner of the page, so bars drawn from 0 to width
    // reach both edges. Size and margins are set before the painter starts, so that they hold for
    // the first page.
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setCreator(QStringLiteral("Tarnwick OCR check"));
    QPainter painter(&writer);
    painter.setRenderHint(QPainter::Antialiasing);
    // The writer already has its first page when painting begins, so the count starts at 1 and the
    // title page needs no call of next.
    Deck deck { &painter, 1, pages, QStringLiteral("Introduction") };
    const QFont body = font(QStringLiteral("DejaVu Sans"), 24);
    const QFont sub = font(QStringLiteral("DejaVu Sans"), 20);
    const QFont thin = font(QStringLiteral("DejaVu Sans"), 24, QFont::ExtraLight);
    const QFont thin_sub = font(QStringLiteral("DejaVu Sans"), 20, QFont::ExtraLight);
    // The families are asked for by name. If one is not installed, Qt substitutes another, and the
    // words found are then those of different letter shapes, so results from two machines compare
    // only when both have the same fonts.
    const QFont gothic = font(QStringLiteral("URW Gothic"), 24);
    const QFont gothic_sub = font(QStringLiteral("URW Gothic"), 20);
    const QFont serif = font(QStringLiteral("P052"), 24);
    const QFont serif_sub = font(QStringLiteral("P052"), 20);
    const QFont narrow = font(QStringLiteral("Nimbus Sans Narrow"), 22);
    const QFont mono = font(QStringLiteral("DejaVu Sans Mono"), 18);

    // Keeps the PDF's page and the deck's count in step. It has to run before frame, which would
    // otherwise draw over the finished slide and print the old number and section.
    const auto next = [&](const QString& section) {
        writer.newPage();
        ++deck.page;
        deck.section = section;
    };

    // 1. The title page.
    deck.frame(QString());
    painter.setPen(navy);
    painter.setFont(font(QStringLiteral("DejaVu Sans"), 44, QFont::Bold));
    painter.drawText(QRect(80, 170, width - 160, 60), Qt::AlignCenter, QStringLiteral("Consensus and Replication"));
    painter.setFont(font(QStringLiteral("DejaVu Sans"), 26, QFont::Light));
    painter.drawText(
        QRect(80, 240, width - 160, 40), Qt::AlignCenter, QStringLiteral("Distributed Systems, lecture 5"));
    // A thin rule centred on the page: 340 + 600 / 2 = 640, half the width.
    painter.fillRect(QRect(340, 300, 600, 2), mid_blue);
    painter.setPen(ink);
    painter.setFont(font(QStringLiteral("DejaVu Sans"), 22));
    painter.drawText(QRect(80, 340, width - 160, 34), Qt::AlignCenter, QStringLiteral("Margaret Holloway"));
    painter.setFont(font(QStringLiteral("DejaVu Sans"), 18, QFont::Normal, true));
    painter.drawText(QRect(80, 380, width - 160, 30), Qt::AlignCenter,
        QStringLiteral("Department of Computing, Kestrel University"));
    painter.setFont(font(QStringLiteral("DejaVu Sans"), 16));
    painter.drawText(QRect(80, 430, width - 160, 30), Qt::AlignCenter, QStringLiteral("Spring term, 14 March 2024"));

    // 2. An outline.
    next(QStringLiteral("Introduction"));
    deck.frame(QStringLiteral("Outline"));
    deck.bullets(80, 130,
        { QStringLiteral("Why replicated services need agreement"), QStringLiteral("System models and the FLP result"),
            QStringLiteral("Paxos: proposers, acceptors and learners"),
            QStringLiteral("Raft: leader election and log replication"),
            QStringLiteral("Measured throughput and latency"), QStringLiteral("Summary and further reading") },
        body, sub);

    // 3. Motivation, with a pale definition box.
    next(QStringLiteral("Introduction"));
    deck.frame(QStringLiteral("Why agreement matters"));
    deck.bullets(60, 120,
        { QStringLiteral("A single server is a single point of failure"),
            QStringLiteral("-Disks fail, machines reboot, networks partition"),
            QStringLiteral("Replicas must apply the same commands in the same order"),
            QStringLiteral("-Otherwise clients observe diverging state") },
        body, sub);
    // The heading is yellow, so the dark ink is passed for its title in place of the white
    // default.
    deck.block(QRect(120, 430, 1040, 200), QColor(235, 200, 90), QColor(253, 246, 220),
        QStringLiteral("Definition: state machine replication"),
        { QStringLiteral("Every replica starts in the same state and executes the same deterministic commands "
                         "in the same order, so all replicas produce the same outputs.") },
        ink);

    // 4. The system model, with a dark box of light text.
    next(QStringLiteral("Models"));
    deck.frame(QStringLiteral("System model"));
    deck.bullets(60, 120,
        { QStringLiteral("Processes communicate only by messages"),
            QStringLiteral("-Messages may be delayed, reordered or lost"),
            QStringLiteral("Processes may crash but never lie"), QStringLiteral("-Byzantine faults are out of scope") },
        thin, thin_sub);
    // White text on dark green, in the heading and in the body alike. Boxes like this, here and on
    // slides 11 and 13, are what the rows with and without inverting in main's table can differ
    // on.
    deck.block(QRect(700, 380, 520, 250), QColor(20, 90, 60), QColor(30, 110, 75), QStringLiteral("Assumption"),
        { QStringLiteral("Partial synchrony: after an unknown global stabilisation time, every message arrives "
                         "within a known bound.") },
        Qt::white, Qt::white);
    painter.setPen(ink);
    painter.setFont(gothic_sub);
    painter.drawText(QRect(60, 420, 600, 200), Qt::TextWordWrap,
        QStringLiteral("Safety must hold always; liveness only when the network behaves."));

    // 5. The FLP theorem.
    next(QStringLiteral("Models"));
    deck.frame(QStringLiteral("An impossibility result"));
    // The serif font goes in as body_font, so this box is set at 24 pixels and not at the default
    // 20.
    deck.block(QRect(100, 130, 1080, 230), mid_blue, pale_blue,
        QStringLiteral("Theorem (Fischer, Lynch and Paterson, 1985)"),
        { QStringLiteral("No deterministic protocol solves consensus in an asynchronous system in which even "
                         "one process may crash.") },
        Qt::white, ink, serif);
    deck.bullets(100, 400,
        { QStringLiteral("Practical protocols keep safety and give up guaranteed progress"),
            QStringLiteral("-Randomisation or timeouts restore liveness in practice") },
        serif, serif_sub);

    // 6. Paxos roles: a diagram with labelled boxes and arrows.
    next(QStringLiteral("Paxos"));
    deck.frame(QStringLiteral("Paxos roles"));
    const QStringList roles { QStringLiteral("Proposer"), QStringLiteral("Acceptors"), QStringLiteral("Learners") };
    for (int index = 0; index < 3; ++index) {
        // Boxes 260 wide at steps of 400 leave 140 for an arrow. The first covers 100 to 359, its
        // arrow runs from 369 to 489, and the next box begins at 500, so there is a gap of about
        // ten at either end.
        const QRect box(100 + index * 400, 170, 260, 90);
        painter.setPen(QPen(navy, 2));
        painter.setBrush(index == 1 ? QColor(210, 60, 50) : QColor(240, 244, 250));
        painter.drawRoundedRect(box, 10, 10);
        painter.setPen(index == 1 ? Qt::white : navy);
        painter.setFont(font(QStringLiteral("DejaVu Sans"), 24, QFont::Bold));
        painter.drawText(box, Qt::AlignCenter, roles[index]);
        // Only the first two boxes have a neighbour to the right, so three boxes get two arrows.
        // Each is a shaft and two short strokes that go back 12 and up or down 8 from its tip.
        if (index < 2) {
            painter.setPen(QPen(ink, 2));
            painter.drawLine(box.right() + 10, box.center().y(), box.right() + 130, box.center().y());
            painter.drawLine(box.right() + 130, box.center().y(), box.right() + 118, box.center().y() - 8);
            painter.drawLine(box.right() + 130, box.center().y(), box.right() + 118, box.center().y() + 8);
            painter.setFont(font(QStringLiteral("DejaVu Sans Mono"), 15));
            // The label sits above the shaft: its room is y 178 to 207, while the line runs at the
            // middle of the box, y 214. Lower down, the line would cut through the letters.
            painter.drawText(QRect(box.right() + 6, box.top() + 8, 140, 30), Qt::AlignCenter,
                index == 0 ? QStringLiteral("prepare(n)") : QStringLiteral("accepted(v)"));
        }
    }
    deck.bullets(100, 320,
        { QStringLiteral("A proposer picks a ballot number higher than any it has seen"),
            QStringLiteral("A majority of acceptors must promise before a value is proposed"),
            QStringLiteral("Learners find out which value was chosen") },
        narrow, narrow);

    // 7. Phase one in code.
    next(QStringLiteral("Paxos"));
    deck.frame(QStringLiteral("Phase one: prepare and promise"));
    painter.fillRect(QRect(80, 120, 1120, 330), QColor(240, 240, 236));
    painter.setPen(ink);
    painter.setFont(mono);
    const QStringList code { QStringLiteral("def on_prepare(ballot, sender):"),
        QStringLiteral("    if ballot > promised:"), QStringLiteral("        promised = ballot"),
        QStringLiteral("        reply(sender, promise(ballot, accepted_value))"), QStringLiteral("    else:"),
        QStringLiteral("        reply(sender, reject(promised))") };
    // This form of drawText takes the baseline, not a rectangle, and does not wrap, so the leading
    // spaces stay as indentation. The six baselines run from 165 to 165 + 5 * 44 = 385, inside the
    // panel that ends at 450.
    for (int line = 0; line < code.size(); ++line)
        painter.drawText(110, 165 + line * 44, code[line]);
    deck.bullets(80, 480,
        { QStringLiteral("The promise carries the highest value already accepted"),
            QStringLiteral("-The proposer must adopt that value") },
        body, sub);

    // 8. Raft terms in a small table.
    next(QStringLiteral("Raft"));
    deck.frame(QStringLiteral("Raft in one table"));
    const QStringList rows[] = {
        { QStringLiteral("Concept"), QStringLiteral("Meaning"), QStringLiteral("Stored") },
        { QStringLiteral("Term"), QStringLiteral("Logical clock that increases with each election"),
            QStringLiteral("persistent") },
        { QStringLiteral("Leader"), QStringLiteral("Single node that accepts client requests"),
            QStringLiteral("volatile") },
        { QStringLiteral("Follower"), QStringLiteral("Passive node that replicates the leader"),
            QStringLiteral("volatile") },
        { QStringLiteral("Candidate"), QStringLiteral("Node that asks the others for votes"),
            QStringLiteral("volatile") },
        { QStringLiteral("Commit index"), QStringLiteral("Highest entry known to be replicated"),
            QStringLiteral("volatile") },
    };
    // Four edges bound three columns. A cell's text is inset by 12 on both sides: the middle
    // column, from 300 to 960, gives a room that starts at 312 and is 636 wide. The last edge,
    // 1200, matches the row fill of 80 + 1120.
    const int columns[] = { 80, 300, 960, 1200 };
    // The count covers the heading row and must follow the number of rows above. The heading is
    // navy with white bold text; below it odd rows are white and even ones tinted, so recognition
    // meets text on three backgrounds.
    for (int row = 0; row < 6; ++row) {
        const int y = 130 + row * 52;
        painter.fillRect(QRect(80, y, 1120, 52),
            row == 0      ? navy
                : row % 2 ? QColor(255, 255, 255)
                          : QColor(232, 238, 248));
        painter.setPen(row == 0 ? Qt::white : ink);
        painter.setFont(font(QStringLiteral("DejaVu Sans"), 18, row == 0 ? QFont::Bold : QFont::Normal));
        for (int column = 0; column < 3; ++column)
            painter.drawText(QRect(columns[column] + 12, y, columns[column + 1] - columns[column] - 24, 52),
                Qt::AlignVCenter, rows[row][column]);
    }

    // 9. Leader election, in a thin font.
    next(QStringLiteral("Raft"));
    deck.frame(QStringLiteral("Leader election"));
    deck.bullets(60, 120,
        { QStringLiteral("Followers expect regular heartbeats from the leader"),
            QStringLiteral("-A follower that hears nothing becomes a candidate"),
            QStringLiteral("Candidates increment the term and request votes"),
            QStringLiteral("-Each node grants at most one vote per term"),
            QStringLiteral("Randomised election timeouts make split votes rare") },
        thin, thin_sub);
    painter.setPen(QColor(110, 110, 120));
    painter.setFont(font(QStringLiteral("DejaVu Sans"), 16, QFont::Normal, true));
    painter.drawText(QRect(60, 600, 1100, 30), Qt::AlignLeft,
        QStringLiteral("Typical timeouts lie between 150 and 300 milliseconds."));

    // 10. Log replication: entries as coloured cells.
    next(QStringLiteral("Raft"));
    deck.frame(QStringLiteral("Log replication"));
    const QStringList nodes { QStringLiteral("leader"), QStringLiteral("follower"), QStringLiteral("follower") };
    for (int node = 0; node < 3; ++node) {
        const int y = 140 + node * 80;
        painter.setPen(ink);
        painter.setFont(gothic_sub);
        painter.drawText(QRect(60, y, 160, 60), Qt::AlignVCenter, nodes[node]);
        // The logs differ in length: eight entries on the leader, seven and five on the followers.
        // The first five are present on all three nodes and are green; later ones are orange.
        const int length = node == 0 ? 8 : node == 1 ? 7 : 5;
        for (int entry = 0; entry < length; ++entry) {
            const QRect cell(240 + entry * 110, y, 100, 60);
            painter.setPen(QPen(navy, 1));
            painter.setBrush(entry < 5 ? QColor(210, 232, 214) : QColor(250, 226, 200));
            painter.drawRect(cell);
            painter.setPen(ink);
            painter.setFont(font(QStringLiteral("DejaVu Sans"), 16));
            // Entries 0 to 2 show term 1, 3 to 5 term 2 and the rest term 3. The word "term"
            // stands here 8 + 7 + 5 = 20 times, and as repeats count, these small cells weigh
            // heavily in this page's score; the single digits are too short to count.
            painter.drawText(cell, Qt::AlignCenter, QStringLiteral("term %1").arg(entry < 3 ? 1 : entry < 6 ? 2 : 3));
        }
    }
    deck.bullets(60, 400,
        { QStringLiteral("The leader appends the command and sends it to every follower"),
            QStringLiteral("An entry is committed once a majority stores it"),
            QStringLiteral("-Committed entries are never lost") },
        gothic, gothic_sub);

    // 11. Safety, on an orange box with white text.
    next(QStringLiteral("Raft"));
    deck.frame(QStringLiteral("Why Raft is safe"));
    deck.block(QRect(80, 120, 540, 300), QColor(200, 90, 20), QColor(230, 126, 34),
        QStringLiteral("Election restriction"),
        { QStringLiteral("A candidate wins only if its log is at least as complete as a majority of logs.") },
        Qt::white, Qt::white);
    // No inks are passed, so this box has a white title and dark body text beside the wholly dark
    // box to its left, which puts both cases on one page.
    deck.block(QRect(660, 120, 540, 300), QColor(120, 60, 140), QColor(240, 230, 245),
        QStringLiteral("Leader completeness"),
        { QStringLiteral("Every committed entry is present in the logs of all future leaders.") });
    deck.bullets(80, 460,
        { QStringLiteral("Together they guarantee that replicas never disagree"),
            QStringLiteral("-The proof is an induction over terms") },
        body, sub);

    // 12. A bar chart with small labels.
    next(QStringLiteral("Evaluation"));
    deck.frame(QStringLiteral("Measured throughput"));
    const int values[] = { 4200, 3900, 2600, 1800 };
    const QStringList labels { QStringLiteral("three"), QStringLiteral("five"), QStringLiteral("seven"),
        QStringLiteral("nine") };
    painter.setPen(QPen(ink, 2));
    painter.drawLine(160, 600, 900, 600);
    painter.drawLine(160, 600, 160, 140);
    for (int bar = 0; bar < 4; ++bar) {
        // Ten operations make one unit of height: 4200 gives a bar of 420 with its top at y 180
        // and its label at y 152, just under the axis top at 140. A value above 4320 would push
        // its label past the axis.
        const int h = values[bar] / 10;
        painter.fillRect(QRect(210 + bar * 170, 600 - h, 110, h), QColor(60, 120, 190));
        painter.setPen(ink);
        painter.setFont(font(QStringLiteral("DejaVu Sans"), 15));
        painter.drawText(
            QRect(190 + bar * 170, 600 - h - 28, 150, 24), Qt::AlignCenter, QStringLiteral("%1 ops").arg(values[bar]));
        // Bar and labels share a centre: the bar starts at 210 and is 110 wide, the labels start
        // at 190 and are 150 wide, so both are centred on 265 for the first bar and 170 further on
        // for each next one.
        painter.drawText(QRect(190 + bar * 170, 606, 150, 24), Qt::AlignCenter, labels[bar] + QStringLiteral(" nodes"));
    }
    // The axis title is turned a quarter left and runs upwards from y 470. The transformation is
    // saved around it, since without the restore everything drawn afterwards would be turned and
    // moved as well.
    painter.save();
    painter.translate(120, 470);
    painter.rotate(-90);
    painter.setFont(font(QStringLiteral("DejaVu Sans"), 15));
    painter.drawText(0, 0, QStringLiteral("requests per second"));
    painter.restore();
    deck.bullets(940, 200,
        { QStringLiteral("Larger clusters tolerate more failures"),
            QStringLiteral("-but every commit waits for more replies") },
        narrow, font(QStringLiteral("Nimbus Sans Narrow"), 19));

    // 13. The summary, on green and red boxes.
    next(QStringLiteral("Summary"));
    deck.frame(QStringLiteral("Summary"));
    deck.block(QRect(80, 130, 540, 260), QColor(40, 120, 60), QColor(225, 242, 228), QStringLiteral("Remember"),
        { QStringLiteral("Consensus needs a majority of correct processes."),
            QStringLiteral("Safety never depends on timing.") });
    deck.block(QRect(660, 130, 540, 260), QColor(170, 30, 40), QColor(190, 40, 50), QStringLiteral("Pitfalls"),
        { QStringLiteral("Clock skew breaks leases."), QStringLiteral("Unbounded logs exhaust disks.") }, Qt::white,
        Qt::white);
    deck.bullets(80, 430,
        { QStringLiteral("Next week: Byzantine agreement and blockchains"),
            QStringLiteral("Exercise sheet five is due on Friday") },
        body, sub);

    // 14. References in small print.
    next(QStringLiteral("Summary"));
    deck.frame(QStringLiteral("Further reading"));
    const QStringList references {
        QStringLiteral("Leslie Lamport. The part-time parliament. ACM Transactions on Computer Systems, 1998."),
        QStringLiteral("Leslie Lamport. Paxos made simple. ACM SIGACT News, 2001."),
        QStringLiteral("Diego Ongaro and John Ousterhout. In search of an understandable consensus algorithm. "
                       "USENIX Annual Technical Conference, 2014."),
        QStringLiteral("Michael Fischer, Nancy Lynch and Michael Paterson. Impossibility of distributed consensus "
                       "with one faulty process. Journal of the ACM, 1985."),
        QStringLiteral("Tushar Chandra, Robert Griesemer and Joshua Redstone. Paxos made live. PODC, 2007."),
    };
    // Both fonts are the same because none of these lines is nested. Long entries wrap within the
    // three font sizes of height, here 51 units, that bullets gives a line.
    deck.bullets(60, 120, references, font(QStringLiteral("P052"), 17), font(QStringLiteral("P052"), 17));
    // Ending the painter completes the PDF on disk, which main hands to pdftoppm straight after
    // this function returns.
    painter.end();
}

// Runs a program to its end and returns its standard output. Success means that it started, ended
// normally within ten minutes (600000 ms) and returned 0. Otherwise a message goes to stderr and
// ok becomes false, but whatever output there was is still returned, so a caller that leaves ok
// out carries on with text that may be empty.
QString run(const QString& program, const QStringList& arguments, bool* ok = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    const bool finished
        = process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (ok)
        *ok = finished;
    if (!finished)
        std::fprintf(stderr, "%s failed: %s\n", qUtf8Printable(program),
            qUtf8Printable(QString::fromLocal8Bit(process.readAllStandardError())));
    return QString::fromUtf8(process.readAllStandardOutput());
}

using Words = std::map<QString, int>;

// Words of three or more letters and digits, case aside.
Words words_of(const QString& text)
{
    return TextPictures::word_counts(text);
}

struct Recall
{
    int found = 0;
    int total = 0;
    // With no words in the reference the share is 0, not a division by zero, so a deck without
    // text cannot meet the target.
    double share() const { return total ? 100.0 * found / total : 0.0; }
};

// The reference decides which pages and words count. If a page has a word 20 times and 18 are
// read, 18 are found; if 25 are read, the smaller number still gives 20. Words read in excess or
// wrongly are not punished, so this measures what is found and not how clean the reading is.
Recall compare(const std::vector<Words>& reference, const std::vector<Words>& read)
{
    Recall recall;
    for (std::size_t page = 0; page < reference.size(); ++page) {
        for (const auto& [word, count] : reference[page]) {
            recall.total += count;
            // A page that was not read at all still adds to the total, so missing pages lower the
            // share.
            if (page < read.size()) {
                const auto found = read[page].find(word);
                if (found != read[page].end())
                    recall.found += std::min(count, found->second);
            }
        }
    }
    return recall;
}

// The text of each page of a PDF, as pdftotext gives it.
std::vector<Words> pdf_words(const QString& pdf, int pages)
{
    const QString text = run(QStringLiteral("pdftotext"), { pdf, QStringLiteral("-") });
    // pdftotext closes each page with a form feed, so two pages give three parts, the last one
    // empty. The loop takes the first pages parts only, which also cuts the text to the pages
    // rasterised under --pages.
    const QStringList parts = text.split(QLatin1Char('\f'));
    std::vector<Words> words;
    for (int page = 0; page < pages; ++page)
        words.push_back(words_of(parts.value(page)));
    return words;
}

// Reads every page with a preparation, on a thread a core; returns the
// words of each page and the seconds taken.
std::vector<Words> read_pages(
    const QStringList& pictures, const TextRecognizer::Preparation& preparation, double* seconds)
{
    // Sized before the threads start and never resized, so each thread can write the entry of its
    // own page without a lock.
    std::vector<Words> words(std::size_t(pictures.size()));
    // Hands out the pages. Each next++ is atomic, so no page is read twice, and a thread that
    // finishes early takes the next one instead of waiting for a fixed share.
    std::atomic<int> next { 0 };
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> threads;
    // hardware_concurrency may return 0 when the number is unknown; at least one thread is started
    // then, or no page would be read.
    for (unsigned index = 0; index < std::max(1u, std::thread::hardware_concurrency()); ++index)
        threads.emplace_back([&] {
            // Each thread builds a recogniser of its own and shares none. The time for setting
            // them up falls within the measurement.
            TextRecognizer recognizer(QStringLiteral("eng"), preparation);
            for (int page = next++; page < pictures.size(); page = next++)
                words[std::size_t(page)] = words_of(recognizer.read(pictures[page]).value_or(QString()));
        });
    // All threads must be joined before the clock is read and the words are returned, as they
    // write to local variables of this function.
    for (std::thread& thread : threads)
        thread.join();
    *seconds = timer.elapsed() / 1000.0;
    return words;
}

} // namespace

int main(int argc, char* argv[])
{
    // Qt chooses its platform while the application object is built, so this has to come first.
    // The offscreen platform lets the check run without a display, while the application object is
    // still needed for fonts and text.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    // Gives the argument after a name. An option that is absent, or stands last with nothing
    // behind it, gives an empty string, so "--deck" alone at the end paints the deck as if it had
    // not been given.
    const auto value = [&](const QString& name) {
        const qsizetype at = arguments.indexOf(name);
        return at > 0 && at + 1 < arguments.size() ? arguments[at + 1] : QString();
    };
    // Removed with its contents when main ends. Without --keep the deck, the pictures and the
    // exported PDF go with it, although their paths are printed.
    QTemporaryDir temporary;
    QString work = value(QStringLiteral("--keep"));
    if (work.isEmpty())
        work = temporary.path();
    QDir().mkpath(work);
    const QDir folder(work);

    QString deck = value(QStringLiteral("--deck"));
    if (deck.isEmpty()) {
        deck = folder.filePath(QStringLiteral("deck.pdf"));
        paint_deck(deck, 14);
        std::printf("Deck: painted here in the manner of lecture slides, written by Qt: %s\n", qUtf8Printable(deck));
    } else {
        std::printf("Deck: %s\n", qUtf8Printable(deck));
    }
    const QDir pages_folder(folder.filePath(QStringLiteral("pages")));
    QDir().mkpath(pages_folder.path());
    // A folder given with --keep may hold pictures of an earlier, longer run. They would be listed
    // with the new ones, counted as pages and shift the comparison.
    for (const QString& old : pages_folder.entryList({ QStringLiteral("*.png") }, QDir::Files))
        QFile::remove(pages_folder.filePath(old));
    // Both sides are fixed, so each picture is exactly 1280 x 720; a real deck of another shape,
    // such as 4:3, is stretched to fit.
    QStringList page_arguments { QStringLiteral("-png"), QStringLiteral("-scale-to-x"), QString::number(width),
        QStringLiteral("-scale-to-y"), QString::number(height) };
    const QString limit = value(QStringLiteral("--pages"));
    // -l names the last page to rasterise, so the limit keeps the first N pages. It is not needed
    // again, because the number of pictures made sets the page count below.
    if (!limit.isEmpty())
        page_arguments << QStringLiteral("-l") << limit;
    bool ok = false;
    run(QStringLiteral("pdftoppm"),
        page_arguments + QStringList { deck, pages_folder.filePath(QStringLiteral("page")) }, &ok);
    if (!ok)
        return 1;
    QStringList pictures;
    // pdftoppm pads page numbers with zeros, so order by name is page order. The reference is
    // matched to the pictures by position alone and depends on this.
    for (const QString& name : pages_folder.entryList({ QStringLiteral("page-*.png") }, QDir::Files, QDir::Name))
        pictures.append(pages_folder.filePath(name));
    const int pages = int(pictures.size());
    const std::vector<Words> reference = pdf_words(deck, pages);
    Recall all;
    // Compared with itself the reference finds everything; only the total is wanted, for the line
    // printed next.
    all = compare(reference, reference);
    std::printf("%d pages at %d x %d, %d words of three or more letters and digits in the deck's own text\n\n", pages,
        width, height, all.total);

    if (!arguments.contains(QStringLiteral("--quick"))) {
        struct Way
        {
            const char* name;
            TextRecognizer::Preparation preparation;
        };
        const auto prepared = [](bool as_is, int scale, bool invert, int segmentation) {
            TextRecognizer::Preparation preparation;
            preparation.as_is = as_is;
            preparation.scale = scale;
            preparation.invert_dark_areas = invert;
            preparation.segmentation = segmentation;
            return preparation;
        };
        // Down to the chosen way each row changes one setting of the row before: first the
        // untouched picture, then inverting, then the scale. The last three each change one
        // setting of the chosen row, for instance scale 2 to 3, so a difference in recall belongs
        // to a single step. A new row should keep to this.
        const std::vector<Way> ways {
            { "Tesseract's defaults (colour, 1x, automatic layout)", prepared(true, 1, false, 3) },
            { "grey", prepared(false, 1, false, 3) },
            { "grey, dark areas inverted", prepared(false, 1, true, 3) },
            { "grey, dark areas inverted, 2x (chosen)", prepared(false, 2, true, 3) },
            { "  the same without inverting", prepared(false, 2, false, 3) },
            { "  the same at 3x", prepared(false, 3, true, 3) },
            { "  the same reading sparse text", prepared(false, 2, true, 11) },
        };
        std::printf("%-56s %8s %12s\n", "Preparation", "recall", "s a page");
        for (const Way& way : ways) {
            double seconds = 0.0;
            // The reading fills seconds before compare runs, so the time printed holds recognition
            // but not the comparison.
            const Recall recall = compare(reference, read_pages(pictures, way.preparation, &seconds));
            std::printf("%-56s %7.1f%% %12.2f\n", way.name, recall.share(), seconds / pages);
            // A row can take a while, and output sent to a file or pipe is buffered, so each
            // result is pushed out as soon as it is known.
            std::fflush(stdout);
        }
        std::printf("\n");
    }

    // The export as the command line runs it.
    PageExport::Options options;
    options.pdf = folder.filePath(QStringLiteral("searchable.pdf"));
    options.searchable = true;
    options.notes = folder.filePath(QStringLiteral("notes.md"));
    options.language = QStringLiteral("eng");
    PageExport exporter(pictures, options);
    // run expects a flag through which it can be cancelled; nothing here sets it, so the export
    // goes through to its end.
    const std::atomic<bool> cancel { false };
    QElapsedTimer timer;
    timer.start();
    const PageExport::Result result = exporter.run(cancel);
    // Taken before the PDF is read back, so the time limit covers the export alone and not
    // pdftotext or the picture checks.
    const double seconds = timer.elapsed() / 1000.0;
    const Recall recall = compare(reference, pdf_words(options.pdf, pages));

    // The pictures again, as pdfimages takes them out.
    const QDir images(folder.filePath(QStringLiteral("images")));
    QDir().mkpath(images.path());
    // As with the pages, pictures left by an earlier run would be paired with the wrong pages, so
    // the folder is emptied first.
    for (const QString& old : images.entryList(QDir::Files))
        QFile::remove(images.filePath(old));
    run(QStringLiteral("pdfimages"), { QStringLiteral("-png"), options.pdf, images.filePath(QStringLiteral("image")) });
    const QStringList taken = images.entryList({ QStringLiteral("image-*.png") }, QDir::Files, QDir::Name);
    int identical = 0;
    // Pictures and pages are paired by position, which assumes one picture a page in page order. A
    // lost picture also shifts all those after it, so the number of identical ones can fall by
    // more than one.
    for (int page = 0; page < pages && page < taken.size(); ++page) {
        // Equality of two QImages takes the format into account as well, and a PNG may come back
        // in another one. Both are brought to 32 bit colour first, so that only size and pixels
        // decide.
        const QImage original = QImage(pictures[page]).convertToFormat(QImage::Format_RGB32);
        const QImage back = QImage(images.filePath(taken[page])).convertToFormat(QImage::Format_RGB32);
        if (original == back)
            ++identical;
    }
    const QString info = run(QStringLiteral("pdfinfo"), { options.pdf });
    // Expects a page of one point a pixel, 1280 x 720 points, unlike the painted deck's 960 x 540.
    // The search is for pdfinfo's exact wording, column spaces included, so a different layout of
    // its output would read as "no".
    const bool page_size = info.contains(QStringLiteral("Page size:       %1 x %2 pts").arg(width).arg(height));

    std::printf("Searchable PDF (%d pages, %s):\n", result.pages, qUtf8Printable(options.pdf));
    std::printf("  words found by pdftotext: %d of %d, %.1f%%\n", recall.found, recall.total, recall.share());
    std::printf("  reading and writing: %.1f s, %.2f s a page on %u cores\n", seconds, seconds / pages,
        std::thread::hardware_concurrency());
    std::printf("  pictures taken out by pdfimages identical to the pages: %d of %d\n", identical, pages);
    std::printf("  page size %d x %d points: %s\n", width, height, page_size ? "yes" : "no");
    // The page size has to be right too, besides the words, pictures and time. The time is by the
    // clock with all cores at work, so 14 pages may take 21 seconds in all, and the verdict
    // depends on the machine.
    const bool met = recall.share() >= 90.0 && identical == pages && seconds / pages <= 1.5 && page_size;
    std::printf("%s\n", met ? "Target met" : "Target NOT met");
    return met ? 0 : 1;
}
