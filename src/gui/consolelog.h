// The console's transcript: lines appended at the end of a text view, up to
// a bound. A run left streaming for days would otherwise grow the view's
// document without end: its memory, and a layout that Qt cannot finish once
// the document is some millions of pixels tall. Past the bound the oldest
// lines are dropped, many at a time, and the console says so once.
#ifndef LDM_GUI_CONSOLELOG_H
#define LDM_GUI_CONSOLELOG_H

#include <QObject>
#include <QString>

#include <functional>

class QTextEdit;

class ConsoleLog : public QObject
{
public:
    // Lines kept when the user chose no other bound: 11 minutes at the
    // line's rate, nearly 3 hours at 10 readings a second; about 75 MB, and
    // a document far below the heights where the view's layout breaks down.
    // Every drop lays out the lines kept again (some 0.3 s of a core here).
    static constexpr int DEFAULT_LINE_LIMIT = 100000;
    // The bounds a user may choose between.
    static constexpr int MIN_LINE_LIMIT = 1000;
    static constexpr int MAX_LINE_LIMIT = 200000;

    // Lives as a child of `view`.
    explicit ConsoleLog(QTextEdit *view);

    // Appends `line` as a paragraph of its own, at once (one edit of the
    // document); past the bound, drops the oldest lines first.
    void append(const QString &line);
    // Empties the view and forgets what was dropped.
    void clear();

    // Lines kept at most; the oldest are dropped once there are a tenth
    // more. Brought within MIN_LINE_LIMIT..MAX_LINE_LIMIT.
    int lineLimit() const { return limit; }
    void setLineLimit(int lines);
    // Lines dropped since the console was last emptied.
    qint64 droppedLines() const { return dropped; }

    // Makes the console's one line that says that lines are being dropped
    // (the stamped text is appended as any other line).
    void setDropNote(std::function<QString()> note) { dropNote = std::move(note); }

    // Lines beyond the limit before the oldest are dropped, in one edit.
    int dropChunk() const;

    // Lets the view catch up with its document once per frame of the
    // screen rather than once per line: after an append, the view's scroll
    // range and repaint wait for refreshView(), and `requestRefresh` is
    // called to ask for it. The document itself is never behind.
    void deferViewRefresh(std::function<void()> requestRefresh) { askRefresh = std::move(requestRefresh); }
    // Brings the view's scroll range and contents up to date with the
    // document, when lines came since the last time.
    void refreshView();

private:
    // Drops the `count` oldest lines; the first time, the note follows.
    void dropOldest(int count);

    QTextEdit *const view;
    int limit = DEFAULT_LINE_LIMIT;
    qint64 dropped = 0;
    std::function<QString()> dropNote;
    std::function<void()> askRefresh;
    bool refreshPending = false;
};

#endif // LDM_GUI_CONSOLELOG_H
