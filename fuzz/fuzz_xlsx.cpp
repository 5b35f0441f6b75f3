// The .xlsx reader: the parts of a package are the input (separated by NUL
// bytes, in the order of kParts), put into a zip file as they are, so that
// the mutations reach the XML of each part rather than the zip's checksums.
// Any package opens with every sheet read, or is refused with a message.
#include "support.h"
#include "read_workbook.h"

#include <zip.h>

namespace {

const char *const kParts[] = {
    "[Content_Types].xml",       "_rels/.rels",          "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
    "xl/worksheets/sheet1.xml",  "xl/sharedStrings.xml", "xl/styles.xml",   "xl/worksheets/sheet2.xml",
    "docProps/app.xml",
};

bool writePackage(const QString &path, const QList<QByteArray> &parts)
{
    int err = 0;
    zip_t *z = zip_open(path.toLocal8Bit().constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z)
        return false;
    for (qsizetype i = 0; i < parts.size() && i < qsizetype(std::size(kParts)); ++i) {
        zip_source_t *src = zip_source_buffer(z, parts.at(i).constData(), zip_uint64_t(parts.at(i).size()), 0);
        const zip_int64_t at = src ? zip_file_add(z, kParts[i], src, ZIP_FL_OVERWRITE) : -1;
        if (at < 0) {
            zip_source_free(src);
            zip_discard(z);
            return false;
        }
        zip_set_file_compression(z, zip_uint64_t(at), ZIP_CM_STORE, 0);
    }
    return zip_close(z) == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<QByteArray> parts = input.split('\0');
    const QString path = fuzz::folder().filePath(QStringLiteral("input.xlsx"));
    if (!writePackage(path, parts))
        return 0;
    fuzz::readWorkbook(path);
    return 0;
}
