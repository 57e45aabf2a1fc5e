// Where the terminal's cursor stands, for a console query, from asking to answer. The cursor model
// (cursor_model.h) follows every byte sent, so most queries are answered from it. When a resize
// or a continue has lost the row but the column is known again (a CR), the row is assumed and
// every later move goes relative to the real cursor: the prompt's erasing, Esc and the line end
// then work from where the cursor is, and need no answer. Before the tool has shown anything the
// cursor is where the shell left it. Otherwise an unknown position is asked for: once, by the
// query the caller needs at that moment, never ahead of it, so no key that ends the tool leaves
// an answer owed or has typed keys swallowed while one is collected.
//
// The question ESC[6n goes out with the held bytes; what is sent after it is kept (terminal
// output's mark), so that the answer, which tells where the cursor stood when the question
// arrived, is brought up to date with it. The answer ESC[row;columnR is read among the keys
// (keyboard.cpp) and waited for within report_wait.h's allowance, which grows with the longest
// round trip seen. A terminal that has not answered an earlier question in time is not asked
// again. Answers still owed when the terminal is handed back are taken in there
// (terminal_restore.cpp) until the same deadline.
//
// Emits:
//   ESC[6n      asks for the cursor position
#include "platform/posix/vt_host/host_internal.h"
#include "platform/posix/vt_host/report_wait.h"

#include <cerrno>

namespace {

const int kQueriesInFlight = 4;
const char kAskCursor[] = "\x1b[6n";

struct Query {
    long long askedAt; // monotonic milliseconds
    long screen;       // ScreenGeneration() when asked: a later disturbance makes the answer stale
};

struct CursorQueries {
    // The questions whose answers are still to come, oldest first.
    Query queries[kQueriesInFlight];
    int first;
    int inFlight;
    long longestRoundTripMs; // 0 until an answer came
    bool missed;             // an answer did not come within its wait: no question again
    // The answer to the latest question, 1-based, while answered is set.
    bool answered;
    int row;
    int column;
    long screen;
};

CursorQueries cursor = {};

const Query& LatestQuery() {
    return cursor.queries[(cursor.first + cursor.inFlight - 1) % kQueriesInFlight];
}

// Until when the answers in flight are waited for.
long long AnswerDeadline() {
    return LatestQuery().askedAt + AnswerAllowanceMs(cursor.longestRoundTripMs);
}

// The answers in flight are owed until the latest question's wait runs out: so long the ESC of a
// key may still be the start of one, and a hand-back waits for them. A terminal that has missed
// an answer is not waited for again.
void PostDeadline() {
    NoteAnswersOwedUntil(cursor.inFlight > 0 && !cursor.missed ? AnswerDeadline() : 0);
}

// Each answer the keyboard has read belongs to the oldest question in flight; only the answer to
// the latest tells where the cursor is now. The time a process stood stopped is no round trip.
void TakeArrivals() {
    ArrivedReport report = {};
    bool took = false;
    while (cursor.inFlight > 0 && TakeArrivedReport(&report)) {
        took = true;
        Query asked = cursor.queries[cursor.first];
        cursor.first = (cursor.first + 1) % kQueriesInFlight;
        --cursor.inFlight;
        long roundTrip = static_cast<long>(report.atMs - asked.askedAt);
        if (report.atMs > asked.askedAt + AnswerAllowanceMs(cursor.longestRoundTripMs))
            cursor.missed = true;
        if (report.atMs >= 0 && roundTrip > cursor.longestRoundTripMs)
            cursor.longestRoundTripMs = roundTrip;
        if (cursor.inFlight == 0)
            cursor = CursorQueries{{},
                                   0,
                                   0,
                                   cursor.longestRoundTripMs,
                                   cursor.missed,
                                   true,
                                   report.row,
                                   report.column,
                                   asked.screen};
    }
    if (took)
        PostDeadline();
}

bool FreshAnswer() {
    return cursor.answered && cursor.screen == ScreenGeneration();
}

// An answer to the latest question, asked since the last disturbance, has come or may still come
// within its wait.
bool Awaited() {
    if (!KeyboardUsable())
        return false;
    TakeArrivals();
    if (FreshAnswer())
        return true;
    return cursor.inFlight > 0 && LatestQuery().screen == ScreenGeneration() &&
           NowMs() <= AnswerDeadline();
}

// Asks the terminal behind fd. Fails without a keyboard on that terminal, in the background, or
// while an earlier answer is overdue: a terminal that did not answer then will not answer now,
// and each question would only add its wait.
bool Ask(int fd) {
    if (!KeyboardCatchesReportsFor(fd))
        return false;
    if (cursor.inFlight > 0) {
        ReadKeyboard(0); // the answers to earlier questions may be here by now
        TakeArrivals();
    }
    if (cursor.inFlight > 0 && NowMs() > AnswerDeadline())
        cursor.missed = true;
    if (cursor.missed || cursor.inFlight == kQueriesInFlight)
        return FailWith(ETIMEDOUT);
    ExpectReport();
    cursor.answered = false;
    SendSequence(fd, kAskCursor, sizeof kAskCursor - 1);
    MarkSent();
    FlushTerminal();
    cursor.queries[(cursor.first + cursor.inFlight++) % kQueriesInFlight] =
        Query{NowMs(), ScreenGeneration()};
    PostDeadline();
    return true;
}

// Waits for the answer to the latest question (1-based), at most until its wait runs out. Keys
// that arrive meanwhile are kept for _getch.
bool Await(int* row, int* column) {
    while (!FreshAnswer()) {
        if (!Awaited()) {
            if (cursor.inFlight > 0 && NowMs() > AnswerDeadline()) {
                cursor.missed = true;
                PostDeadline();
            }
            return FailWith(ETIMEDOUT);
        }
        if (!ReadKeyboard(static_cast<long>(AnswerDeadline() - NowMs())))
            return false;
        TakeArrivals();
    }
    cursor.answered = false;
    *row = cursor.row;
    *column = cursor.column;
    return true;
}

// The answer (0-based) tells where the cursor stood when the question arrived; what was sent
// since moves it on. Fails, leaving the cursor unknown, when too much was sent to follow again.
bool PlaceAnswer(CursorModel* model, int column, int row) {
    const char* since = nullptr;
    std::size_t size = 0;
    if (!SentSinceMark(&since, &size))
        return false;
    PlaceCursor(model, column, row);
    TrackCursor(model, since, size);
    return CursorPlaced(*model);
}

} // namespace

void LocateCursor(int fd, bool mayAsk, int* column, int* row) {
    CursorModel* model = SentCursor();
    if (!model->written)
        AssumeLineStart(model); // where the shell left it, whatever the window did since
    if (model->disturbed)
        FrameRow(model);
    int answerRow = 0;
    int answerColumn = 0;
    bool placed = CursorPlaced(*model); // a report would tell no more
    if (!placed && model->written && (Awaited() || (mayAsk && Ask(fd))))
        placed =
            Await(&answerRow, &answerColumn) && PlaceAnswer(model, answerColumn - 1, answerRow - 1);
    // Where the cursor is taken to stand when nothing tells: on the column the bytes since the
    // last CR tell, on the bottom row (the shell has just echoed the command's line end, and a
    // terminal in use is scrolled to its bottom).
    *column = placed || model->columnKnown ? model->column : 0;
    *row = placed ? model->row : model->rows - 1;
}
