#include "messagedialog.h"

#include "portmap.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QRegularExpression>

namespace varnok {
namespace {

// Enough to show what the list is and where it starts; the rest is counted.
constexpr qsizetype PortsShown = 8;

constexpr QChar WordJoiner(0x2060);

// What is copied from the dialog is the message as written, without the marks that hold its
// lines together, so that a path pasted into a shell or a bug report is the path.
QString asWritten(QString text)
{
    return text.remove(WordJoiner).replace(QChar::Nbsp, u' ');
}

void copyWithoutJoiners(QLabel *label)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    const auto clean = [clipboard, label](QClipboard::Mode mode) {
        const QString copied = clipboard->text(mode);
        if (copied.contains(WordJoiner) && asWritten(copied) == asWritten(label->selectedText())) {
            clipboard->setText(asWritten(copied), mode);
        }
    };
    QObject::connect(clipboard, &QClipboard::changed, label, clean);
}

} // namespace

// A device path is one word to the reader: a word joiner after each of its slashes and hyphens
// keeps the dialog from breaking the line inside it, and blanks that do not break join a
// port's number to its path.
QString withUnbrokenPaths(const QString &message)
{
    static const QRegularExpression path(QStringLiteral("(?:(?<!\\S)\\d+ = )?(?<!\\S)/\\S+"));
    QString result;
    qsizetype from = 0;
    for (auto match = path.globalMatch(message); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        result += QStringView(message).sliced(from, found.capturedStart() - from);
        result += found.captured()
                      .replace(u'/', QStringLiteral("/\u2060"))
                      .replace(u'-', QStringLiteral("-\u2060"))
                      .replace(QStringLiteral(" = "), QStringLiteral("\u00a0=\u00a0"));
        from = found.capturedEnd();
    }
    result += QStringView(message).sliced(from);
    return result;
}

QMessageBox *openMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                         const QString &text, const QString &message)
{
    auto *box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
    const QString shortened = withShortPortLists(message, PortsShown);
    box->setInformativeText(withUnbrokenPaths(shortened));
    if (shortened != message) {
        box->setDetailedText(withPortListsOnLines(message));
    }
    // For the number and for the message alike, whatever the style offers.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Messages name a device and say what to do; a wider box keeps them readable.
    box->setStyleSheet(QStringLiteral("QLabel#qt_msgbox_informativelabel { min-width: 320px; }"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    for (auto *label : box->findChildren<QLabel *>()) {
        if (!label->text().isEmpty()) {
            label->setTextInteractionFlags(box->textInteractionFlags());
            copyWithoutJoiners(label);
        }
    }
    box->open();
    return box;
}

} // namespace varnok
