#include "gui/consolelog.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextOption>
#include <QtGlobal>

ConsoleLog::ConsoleLog(QTextEdit *view) : QObject(view), view(view)
{
    // The lines are ASCII, left to right: said once for the document, so
    // that laying out a paragraph (every one of them again after a drop)
    // does not search its text for the direction.
    QTextOption option = view->document()->defaultTextOption();
    option.setTextDirection(Qt::LeftToRight);
    view->document()->setDefaultTextOption(option);
}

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
    // The document's layout lays the line out at once, but the view's
    // reaction to each line (its scroll range, a repaint) waits for the end
    // of the frame (refreshView()): the layout's signals are held until then.
    if (askRefresh && !refreshPending) {
        document->documentLayout()->blockSignals(true);
        refreshPending = true;
        askRefresh();
    }
    // The edit begins before the cursor moves, so that moving it does not
    // lay out the last paragraph to find a horizontal position.
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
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

void ConsoleLog::refreshView()
{
    if (!refreshPending)
        return;
    refreshPending = false;
    QAbstractTextDocumentLayout *layout = view->document()->documentLayout();
    layout->blockSignals(false);
    // What the held signals would have said: the document's new size (the
    // view's scroll range follows it) and its contents to be painted.
    emit layout->documentSizeChanged(layout->documentSize());
    view->viewport()->update();
}

void ConsoleLog::clear()
{
    refreshView();
    view->clear();
    dropped = 0;
}
