/*
 * Gives access to the parts of a workbook package, held either in a zip archive on disk or in a
 * map of bytes in memory. Whether m_zip is set decides between the two in the lookup, size and
 * stream methods. Opening checks entry names and fills the name list and index; reading a whole
 * part goes through the same stream device that a caller may use directly, so size and expansion
 * limits of an archive are enforced in one place. Relationship lookups read a part's relationships
 * file and resolve its targets to part names inside the package.
 */
#include "xlsx/Package.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QXmlStreamReader>
#include <zip.h>

#include <algorithm>

namespace kt::xlsx {

// The text is built twice: the base class keeps it as UTF-8 for what(), while m_message keeps it
// as a QString. Without a file name the prefix and its colon are left out.
Error::Error(const QString &file, const QString &what)
    : std::runtime_error((file.isEmpty() ? what : file + QStringLiteral(": ") + what).toStdString()),
      m_file(file), m_message(file.isEmpty() ? what : file + QStringLiteral(": ") + what)
{
}

namespace detail {

namespace {

QString megabytes(qint64 bytes)
{
    // 1 << 20 is 1048576 bytes, so 1572864 bytes give "1,5". QString::number writes a point
    // whatever the locale, hence the replacement.
    return QString::number(double(bytes) / (1 << 20), 'f', 1).replace(u'.', u',');
}

// The refusal of a part that unpacks too far.
QString expansionFailure(const QString &name, qint64 packed, const Limits &limits)
{
    // The upper figure repeats the formula that stream() uses for its bound; change both together
    // or the message will name another limit than the one applied.
    return QCoreApplication::translate("xlsx",
                                       "часть %1 распаковывается более чем в %2 раз (сжатая — %3 МБ, распакованная — больше %4 МБ): "
                                       "книга состоит в основном из пустых ячеек (оформление на целые строки или столбцы). "
                                       "Откройте ее в программе электронных таблиц, удалите пустые строки и столбцы "
                                       "за данными и сохраните")
        .arg(name)
        .arg(limits.maxExpansion)
        .arg(megabytes(packed), megabytes(std::max(limits.expansionFloor, qint64(double(packed) * limits.maxExpansion))));
}

// Reads one zip entry as a sequential device, refusing to give more bytes
// than the limit (a lying size in the archive's directory changes nothing).
class ZipEntryDevice : public QIODevice {
public:
    // Takes over the open entry and closes it in the destructor. The package is only pointed to,
    // so it must outlive the device. An expansionLimit of -1 switches that check off.
    ZipEntryDevice(zip_file_t *f, qint64 limit, qint64 expansionLimit, const Package *pkg, QString name)
        : m_file(f), m_limit(limit), m_expansionLimit(expansionLimit), m_pkg(pkg), m_name(std::move(name))
    {
        QIODevice::open(QIODevice::ReadOnly);
    }
    ~ZipEntryDevice() override
    {
        if (m_file)
            zip_fclose(m_file);
    }
    bool isSequential() const override { return true; }
    QString failure;

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (!m_file)
            return -1;
        // Returns 0 at the end of the entry, which read() below takes as the end of the part.
        zip_int64_t n = zip_fread(m_file, data, zip_uint64_t(maxSize));
        if (n < 0) {
            failure = QCoreApplication::translate("xlsx", "часть %1 повреждена (%2)")
                          .arg(m_name, QString::fromUtf8(zip_file_strerror(m_file)));
            setErrorString(failure);
            return -1;
        }
        m_total += n;
        // m_total adds up over all calls, so the bound holds for the whole part and not for one
        // chunk. Returning -1 withholds the chunk that crossed it.
        if (m_expansionLimit > 0 && m_total > m_expansionLimit) {
            failure = expansionFailure(m_name, m_pkg->packedSize(m_name), m_pkg->limits());
            setErrorString(failure);
            return -1;
        }
        if (m_total > m_limit) {
            failure = QCoreApplication::translate("xlsx", "часть %1 больше допустимого (%2 байт)")
                          .arg(m_name).arg(m_limit);
            setErrorString(failure);
            return -1;
        }
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    zip_file_t *m_file;
    qint64 m_limit;
    qint64 m_expansionLimit;
    qint64 m_total = 0;
    const Package *m_pkg;
    QString m_name;
};

// QBuffer works on a pointer to a byte array it does not own. Keeping the array as a member makes
// the device self-contained, so stream() can return it on its own.
class OwnedBuffer : public QBuffer {
public:
    explicit OwnedBuffer(QByteArray bytes) : m_bytes(std::move(bytes))
    {
        setBuffer(&m_bytes);
        open(QIODevice::ReadOnly);
    }

private:
    QByteArray m_bytes;
};

} // namespace

Package::~Package()
{
    // Closes the archive without writing anything back.
    if (m_zip)
        zip_discard(m_zip);
}

// Backslashes count as separators, so "a\..\b" is refused like "a/../b". Only a whole segment of
// two dots is refused: "a..b" passes. A colon in second place refuses drive names such as "C:x".
bool isSafeEntryName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
        return false;
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':'))
        return false;
    if (name.contains(QChar(0)))
        return false;
    QString n = name;
    n.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const auto parts = n.split(QLatin1Char('/'));
    for (const QString &p : parts)
        if (p == QLatin1String(".."))
            return false;
    return true;
}

void Package::fail(const QString &what) const
{
    throw Error(m_path, what);
}

void Package::xmlFail(const QString &part, qint64 line, const QString &why) const
{
    throw Error(m_path, QCoreApplication::translate("xlsx", "ошибка XML в части %1, строка %2: %3")
                            .arg(part).arg(line).arg(why));
}

// Fills m_names and m_index without clearing them, so it is meant for one call per object. The
// path is stored first, because fail() puts it into each message.
void Package::open(const QString &path, const Limits &limits)
{
    m_path = path;
    m_limits = limits;
    if (!QFile::exists(path))
        fail(QCoreApplication::translate("xlsx", "файл не найден"));
    int err = 0;
    m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
    if (!m_zip) {
        // These two codes mean that the content is no proper zip; other failures, such as a denied
        // access, get libzip's own text.
        if (err == ZIP_ER_NOZIP || err == ZIP_ER_INCONS)
            fail(QCoreApplication::translate("xlsx", "файл не является книгой Excel .xlsx (не zip-архив)"));
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        QString why = QString::fromUtf8(zip_error_strerror(&ze));
        zip_error_fini(&ze);
        fail(QCoreApplication::translate("xlsx", "файл не открывается как zip-архив (%1)").arg(why));
    }
    zip_int64_t n = zip_get_num_entries(m_zip, 0);
    if (n > limits.maxEntries)
        fail(QCoreApplication::translate("xlsx", "в архиве слишком много частей (%1)").arg(n));
    for (zip_int64_t i = 0; i < n; ++i) {
        const char *raw = zip_get_name(m_zip, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!raw)
            continue;
        QString name = QString::fromUtf8(raw);
        if (!isSafeEntryName(name))
            fail(QCoreApplication::translate("xlsx", "недопустимое имя части в архиве: \"%1\"").arg(name));
        // Folder entries hold no data and are left out after their name is checked. m_index
        // therefore keeps the archive's number i, which can differ from the position in m_names.
        if (name.endsWith(QLatin1Char('/')))
            continue;
        m_names << name;
        m_index.insert(name, i);
    }
}

// m_zip stays null, which turns the other methods to m_memory. The order list becomes names() as
// given, so it should name the same entries as the map.
void Package::openEntries(const QHash<QString, QByteArray> &entries, const QStringList &order)
{
    m_memory = entries;
    m_names = order;
}

void Package::setMemoryEntry(const QString &name, const QByteArray &bytes)
{
    // A replaced entry keeps its place in the order; only a new one is appended.
    if (!m_memory.contains(name))
        m_names << name;
    m_memory.insert(name, bytes);
}

bool Package::has(const QString &name) const
{
    return m_zip ? m_index.contains(name) : m_memory.contains(name);
}

qint64 Package::index(const QString &name) const
{
    return m_index.value(name, -1);
}

qint64 Package::size(const QString &name) const
{
    if (!m_zip)
        return m_memory.value(name).size();
    zip_stat_t st;
    zip_stat_init(&st);
    // For a missing name index() gives -1, which becomes a huge unsigned number that libzip
    // refuses, so the result is -1.
    if (zip_stat_index(m_zip, zip_uint64_t(index(name)), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return -1;
    return qint64(st.size);
}

qint64 Package::packedSize(const QString &name) const
{
    if (!m_zip)
        return -1;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(m_zip, zip_uint64_t(index(name)), 0, &st) != 0 || !(st.valid & ZIP_STAT_COMP_SIZE))
        return -1;
    return qint64(st.comp_size);
}

std::unique_ptr<QIODevice> Package::stream(const QString &name, qint64 limit) const
{
    if (!has(name))
        fail(QCoreApplication::translate("xlsx", "в книге нет части %1").arg(name));
    if (!m_zip)
        return std::make_unique<OwnedBuffer>(m_memory.value(name));
    // An unknown size is -1 and passes this test; the device then counts the real bytes against
    // the same limit.
    qint64 sz = size(name);
    if (sz > limit)
        fail(QCoreApplication::translate("xlsx", "часть %1 больше допустимого (%2 байт)").arg(name).arg(limit));
    // The most a part may unpack to, checked on the sizes the archive says
    // and again on the bytes it gives (a lying size changes nothing).
    const qint64 packed = packedSize(name);
    // The floor keeps small parts, which may pack very well, from being refused. With a floor of
    // 1000 and a factor of 100, 5 packed bytes may grow to 1000 and 50 to 5000.
    const qint64 expansion = packed < 0 ? -1 : std::max(m_limits.expansionFloor, qint64(double(packed) * m_limits.maxExpansion));
    if (expansion > 0 && sz > expansion)
        fail(expansionFailure(name, packed, m_limits));
    zip_file_t *f = zip_fopen_index(m_zip, zip_uint64_t(index(name)), 0);
    if (!f)
        fail(QCoreApplication::translate("xlsx", "часть %1 не читается (%2)")
                 .arg(name, QString::fromUtf8(zip_strerror(m_zip))));
    return std::make_unique<ZipEntryDevice>(f, limit, expansion, this, name);
}

QByteArray Package::read(const QString &name, qint64 limit) const
{
    // A negative limit, the default argument, stands for the package's maxPartSize.
    if (limit < 0)
        limit = m_limits.maxPartSize;
    auto dev = stream(name, limit);
    QByteArray out;
    qint64 sz = size(name);
    if (sz > 0)
        out.reserve(qsizetype(sz));
    char buf[65536];
    for (;;) {
        qint64 n = dev->read(buf, sizeof buf);
        // The device has put its own message into errorString(); fail() adds the file's path.
        if (n < 0)
            fail(dev->errorString());
        if (n == 0)
            break;
        out.append(buf, qsizetype(n));
    }
    return out;
}

// A part without a folder, "workbook.xml", gives "_rels/workbook.xml.rels".
QString relsName(const QString &part)
{
    int slash = part.lastIndexOf(QLatin1Char('/'));
    QString dir = slash < 0 ? QString() : part.left(slash + 1);
    return dir + QStringLiteral("_rels/") + part.mid(slash + 1) + QStringLiteral(".rels");
}

// Target "../styles.xml" of part "xl/worksheets/sheet1.xml" starts with the stack xl, worksheets;
// the dots drop the last, giving "xl/styles.xml". A leading slash starts from the package root
// instead. Going up from an empty stack returns an empty string.
QString resolveTarget(const QString &part, const QString &target)
{
    QString t = target;
    t.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList stack;
    if (t.startsWith(QLatin1Char('/'))) {
        t = t.mid(1);
    } else {
        int slash = part.lastIndexOf(QLatin1Char('/'));
        if (slash > 0)
            stack = part.left(slash).split(QLatin1Char('/'));
    }
    for (const QString &seg : t.split(QLatin1Char('/'))) {
        if (seg.isEmpty() || seg == QLatin1String("."))
            continue;
        if (seg == QLatin1String("..")) {
            if (stack.isEmpty())
                return QString();
            stack.removeLast();
        } else {
            stack << seg;
        }
    }
    return stack.join(QLatin1Char('/'));
}

// Calls fn for each internal relationship in file order. An empty part means the package's own
// relationships; a missing relationships file means there are none.
static void readRels(const Package &pkg, const QString &part,
                     const std::function<void(const QString &id, const QString &type, const QString &target)> &fn)
{
    QString rn = part.isEmpty() ? QStringLiteral("_rels/.rels") : relsName(part);
    if (!pkg.has(rn))
        return;
    QByteArray bytes = pkg.read(rn);
    QXmlStreamReader x(bytes);
    while (!x.atEnd()) {
        if (x.readNext() == QXmlStreamReader::StartElement && x.name() == QLatin1String("Relationship")) {
            auto a = x.attributes();
            // An external target is an address outside the package, so it has to be skipped before
            // resolveTarget() would treat it as a path.
            if (a.value(QLatin1String("TargetMode")) == QLatin1String("External"))
                continue;
            QString target = a.value(QLatin1String("Target")).toString();
            QString resolved = resolveTarget(part, target);
            if (resolved.isEmpty())
                pkg.fail(QCoreApplication::translate("xlsx", "ссылка %1 в части %2 ведет за пределы книги")
                             .arg(target, rn));
            fn(a.value(QLatin1String("Id")).toString(), a.value(QLatin1String("Type")).toString(), resolved);
        }
    }
    // A parse error also ends the loop, so it is told from a normal end only here. Callers lose
    // what fn gathered, since this throws.
    if (x.hasError())
        pkg.xmlFail(rn, x.lineNumber(), x.errorString());
}

QHash<QString, QString> Package::relationships(const QString &part) const
{
    QHash<QString, QString> out;
    readRels(*this, part, [&](const QString &id, const QString &, const QString &target) { out.insert(id, target); });
    return out;
}

QString Package::relationshipByType(const QString &part, const QString &typeSuffix) const
{
    QString out;
    // The first match in file order wins; the reading still goes on to the end, so a later XML
    // error is reported too.
    readRels(*this, part, [&](const QString &, const QString &type, const QString &target) {
        if (out.isEmpty() && type.endsWith(typeSuffix))
            out = target;
    });
    return out;
}

} // namespace detail
} // namespace kt::xlsx
