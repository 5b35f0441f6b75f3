#pragma once
// Internal: a zip package opened for reading, with its entry names checked,
// parts read whole (under a size limit) or as a stream device.

#include "xlsx/Error.h"

#include <QByteArray>
#include <QHash>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <memory>

struct zip;
typedef struct zip zip_t;

namespace kt::xlsx::detail {

class Package {
public:
    Package() = default;
    ~Package();
    Package(const Package &) = delete;
    Package &operator=(const Package &) = delete;

    // Throws Error when the file is no zip or an entry name is unsafe.
    void open(const QString &path, const Limits &limits);
    // From bytes in memory (a blank workbook).
    void openEntries(const QHash<QString, QByteArray> &entries, const QStringList &order);

    // Replaces or adds an entry of a package made in memory.
    void setMemoryEntry(const QString &name, const QByteArray &bytes);
    void setPath(const QString &p) { m_path = p; }

    const QString &path() const { return m_path; }
    const Limits &limits() const { return m_limits; }
    bool has(const QString &name) const;
    // Entry names in archive order.
    const QStringList &names() const { return m_names; }
    qint64 size(const QString &name) const;
    // Its size in the archive (packed); -1 for memory packages.
    qint64 packedSize(const QString &name) const;
    // Whole part; throws Error when missing or over the limit.
    QByteArray read(const QString &name, qint64 limit = -1) const;
    // A stream over a part; throws Error when missing or over the limit.
    std::unique_ptr<QIODevice> stream(const QString &name, qint64 limit) const;
    // Raw archive (for copying an entry unchanged), null for memory packages.
    zip_t *archive() const { return m_zip; }
    qint64 index(const QString &name) const;

    // Relationships of a part: id -> target part name (resolved, checked).
    QHash<QString, QString> relationships(const QString &part) const;
    // Relationship targets by type suffix ("/officeDocument").
    QString relationshipByType(const QString &part, const QString &typeSuffix) const;

    [[noreturn]] void fail(const QString &what) const;
    [[noreturn]] void xmlFail(const QString &part, qint64 line, const QString &why) const;

private:
    QString m_path;
    Limits m_limits;
    zip_t *m_zip = nullptr;
    QStringList m_names;
    QHash<QString, qint64> m_index;
    QHash<QString, QByteArray> m_memory;
};

// Name of the relationships part of a part ("xl/_rels/workbook.xml.rels").
QString relsName(const QString &part);
// Resolves a relationship target against the folder of a part; empty when it
// leaves the package.
QString resolveTarget(const QString &part, const QString &target);
// Whether an entry name is safe to use (no absolute path, no "..").
bool isSafeEntryName(const QString &name);

} // namespace kt::xlsx::detail
