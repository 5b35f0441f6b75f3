#pragma once
// The recoding run: reloads a register's OKVED classifier (a file, or a
// register on a PostgreSQL server) from the reference file and rewrites every subject's and object's code through the
// two conversion tables of the reference file. No widgets: the window runs it
// in a worker thread, the command line on its own thread.

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <stdexcept>

namespace recoder {

// An error of the run or of the reference file; message() is the text shown.
class Error : public std::runtime_error {
public:
    explicit Error(const QString &message);
    QString message() const { return m_message; }

private:
    QString m_message;
};

// Removes every character up to U+0020 (blanks and control characters) from
// both ends, as the classifier's codes are compared and stored.
QString trimBlanks(const QString &text);

// The code an unknown stored code becomes: "!" followed by the code trimmed,
// cut to its first 49 characters and trimmed again (50 characters at most).
QString markUnknown(const QString &code);

class RecodeRun : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Done,           // "Готово!"
        AlreadyRecoded, // "Справочник ОКВЭД уже обновлен"
        Stopped,        // stopped on request; the target is as before the run
        Failed          // error(); the target is as before the run
    };

    struct Counts {
        int classifierRows = 0; // rows copied into the target's dict_okved
        int subjects = 0;       // subject codes recoded
        int objects = 0;        // object codes recoded
        int by2007 = 0;         // codes found in dict_okved07
        int by2001 = 0;         // codes found in dict_okved01 (and not in dict_okved07)
        int marked = 0;         // codes neither table knows, marked with "!"
        int kept = 0;           // codes kept as the current classifier has them (recodeCodesOfCurrent)
    };

    RecodeRun(QString target, QString reference, QObject *parent = nullptr);

    // The whole run on the calling thread (it opens its own connections).
    // Everything is written in one transaction: a stop, an error or a crash
    // leaves the target as it was.
    Outcome run();

    // A register whose classifier is current already (old data imported
    // into a new register) has its subjects' and objects' codes recoded
    // all the same: a code the current classifier holds, or one marked "!"
    // by an earlier run, is kept; any other is recoded by the keys or
    // marked. Without it such a register is "already recoded".
    void setRecodeCodesOfCurrent(bool on) { m_codesOfCurrent = on; }

    // May be called from any thread: the run stops before its next row.
    void stop() { m_stop.store(true); }
    bool stopRequested() const { return m_stop.load(); }

    QString error() const { return m_error; }
    Counts counts() const { return m_counts; }
    QString target() const { return m_target; }

    // Messages for the terminal of the command-line form.
    static QString alreadyRecodedText();
    static QString doneText();

signals:
    // 0 classifier copy, 1 subjects, 2 objects, 3 done.
    void phaseChanged(int phase);
    // Share of the current phase's rows done, 0–100 (sent when it changes).
    void progressChanged(int percent);

private:
    Outcome execute();

    QString m_target;
    QString m_reference;
    QString m_error;
    Counts m_counts;
    std::atomic<bool> m_stop{false};
    bool m_codesOfCurrent = false;
};

struct LoadedKeys {
    int keys = 0;
    // Lines whose new code the reference classifier does not hold (loaded all
    // the same: the keys may be newer than the classifier).
    QStringList warnings;
};

// Replaces the conversion table of one edition ("2001" or "2007") of the
// reference file by the keys of a CSV file with the header line "old,okved2"
// and one key a line. The file is checked whole before anything is written,
// and the table is replaced in one transaction. Throws Error.
LoadedKeys loadKeys(const QString &reference, const QString &edition, const QString &csvPath);

} // namespace recoder
