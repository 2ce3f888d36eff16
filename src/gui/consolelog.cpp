#include "gui/consolelog.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QtGlobal>

ConsoleLog::ConsoleLog(QTextEdit *view) : QObject(view), view(view) {}

int ConsoleLog::dropChunk() const
{
    return qMax(limit / 10, 100);
}

void ConsoleLog::setLineLimit(int lines)
{
    limit = qBound(MIN_LINE_LIMIT, lines, MAX_LINE_LIMIT);
    const int excess = view->document()->blockCount() - limit;
    if (!view->document()->isEmpty() && excess > 0)
        dropOldest(excess);
}

void ConsoleLog::append(const QString &line)
{
    QTextDocument *document = view->document();
    const bool empty = document->isEmpty();
    // A tenth beyond the limit, the oldest are dropped down to it: one
    // edit, and one layout of what follows them, per tenth of the limit.
    if (!empty && document->blockCount() >= limit + dropChunk())
        dropOldest(document->blockCount() - limit + 1);
    // One edit of the document per line, closed before the event loop runs
    // again: the line is there as soon as this returns, and Qt's layout is
    // never left with an edit open across turns of the loop.
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    if (!empty)
        cursor.insertBlock();
    cursor.insertText(line);
    cursor.endEditBlock();
}

void ConsoleLog::dropOldest(int count)
{
    QTextCursor cursor(view->document());
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, count);
    cursor.removeSelectedText();
    const bool first = dropped == 0;
    dropped += count;
    if (first && dropNote)
        append(dropNote());
}

void ConsoleLog::clear()
{
    view->clear();
    dropped = 0;
}
