#pragma once
// A register file handed over from elsewhere, read only: a register file of
// this system (SQLite) or a legacy Access file (.mdb, read through
// mdbtools). Tables and fields are found by name, whatever their letter case.

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <stdexcept>
#include <vector>

namespace kt::imp {

// A table or file that cannot be read; message() is the text to show.
class SourceError : public std::runtime_error {
public:
    explicit SourceError(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}
    QString message() const { return m_message; }

private:
    QString m_message;
};

// A file that breaks while it is read (a damaged page, a read error): the
// import stops and writes nothing (unlike a table the file does not have).
class SourceDamaged : public SourceError {
public:
    using SourceError::SourceError;
};

// One row: values by field name (case-insensitive). A missing field reads
// as NULL.
class SourceRow {
public:
    SourceRow(std::shared_ptr<const QHash<QString, int>> names, QVariantList values)
        : m_names(std::move(names)), m_values(std::move(values)) {}
    QVariant value(const QString &field) const;
    bool has(const QString &field) const;
    int fieldCount() const { return int(m_values.size()); }

private:
    std::shared_ptr<const QHash<QString, int>> m_names;
    QVariantList m_values;
};

class SourceDb {
public:
    enum Kind { Sqlite, Access };
    virtual ~SourceDb() = default;
    virtual Kind kind() const = 0;
    // The user tables.
    virtual QStringList tables() const = 0;
    bool hasTable(const QString &name) const;
    // Checks the file whole before anything is copied from it: a register
    // file's integrity, its schema version (not newer than this program's)
    // and the columns of the tables it has. Throws SourceError naming the
    // file. (An Access file is read as mdbtools finds it.)
    virtual void check() {}
    // The number of fields of a table (-1 when there is no such table).
    virtual int fieldCount(const QString &table) = 0;
    // The rows of a table, all of them (key empty) or those whose field
    // `key` equals `value`, in the order the file keeps them. Throws
    // SourceError when the table cannot be read.
    virtual std::vector<SourceRow> rows(const QString &table, const QString &key = {}, const QVariant &value = {}) = 0;
};

// What a file is, told by its first bytes.
enum class FileKind { Sqlite, Access, Other };
FileKind fileKind(const QString &path);
// Whether an Access file is of the old kind that keeps texts in a code page
// (Jet 3, Access 97 and before).
bool accessNeedsCodePage(const QString &path);

// Opens a file read only (one on a read-only medium too, leaving nothing
// beside it). codePage: the code page of the texts of an old
// Access file (e.g. "CP1251"); empty for the system's default (CP1251).
// Throws SourceError with a clear message when the file cannot be opened.
std::unique_ptr<SourceDb> openSource(const QString &path, const QString &codePage = {});

} // namespace kt::imp
