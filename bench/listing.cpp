// SPDX-License-Identifier: GPL-2.0-or-later
// Parsing a 10,000-entry multi-status listing of about 8 MB, as a big folder's discovery sees it.
#include "lscolxmlparser.h"

#include <QByteArray>
#include <QStringBuilder>

#include <benchmark/benchmark.h>

namespace {

// Times SKV::LsColXMLParser over one XML listing that is built in memory before the timed loop.
// Each iteration uses a new parser, counts its directoryListingIterated signals and reports an
// error if parse() fails or the count is off.
constexpr int entryCount = 10000;
const QByteArray folderPath = "/remote.php/dav/files/alice/Big/";

QByteArray entry(int i)
{
    const QByteArray n = QByteArray::number(i);
    // Eight digits stand before the suffix: i = 42 gives 100042, padded to 00100042ocvantora.
    const QByteArray id = QByteArray::number(100000 + i).rightJustified(8, '0') + "ocvantora";
    // The href is percent-encoded UTF-8, so entry 7 reads "Datei ä 7.txt" once decoded. The second
    // propstat lists empty properties under a 404 status, so the parser also meets properties that
    // were not found.
    return "<d:response><d:href>" + folderPath + "Datei%20%C3%A4%20" + n + ".txt</d:href><d:propstat><d:prop>"
           "<d:getlastmodified>Sun, 13 Dec 2026 19:00:00 GMT</d:getlastmodified>"
           "<d:getcontentlength>" + n + "</d:getcontentlength><d:resourcetype/>"
           "<d:getetag>&quot;5f3a0c9e8d7b6a5f4e3d2c1b0a" + n + "&quot;</d:getetag>"
           "<sk:id>" + id + "</sk:id><sk:fileid>" + n + "</sk:fileid>"
           "<sk:permissions>RGDNVW</sk:permissions><sk:size>" + n + "</sk:size>"
           "<sk:checksums><sk:checksum>SHA1:2fd4e1c67a2d28fced849ee1bb76e7391b93eb12</sk:checksum></sk:checksums>"
           "<sk:share-types/>"
           "<cv:is-encrypted>0</cv:is-encrypted><cv:lock>0</cv:lock>"
           "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
           "<d:propstat><d:prop><sk:dDC/><sk:downloadURL/><cv:lock-owner/><cv:lock-owner-displayname/>"
           "<cv:lock-time/></d:prop>"
           "<d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response>\n";
}

const QByteArray &fixture()
{
    // Built once, since the library may call the benchmark function several times to settle on an
    // iteration count. The explicit return type forces a QByteArray: a lazy QStringBuilder result
    // of the last + would refer to the destroyed body.
    static const QByteArray xml = []() -> QByteArray {
        QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\" "
                          "xmlns:sk=\"http://skarvel.org/ns\" xmlns:cv=\"http://corvane.org/ns\">\n"
                          "<d:response><d:href>" + folderPath + "</d:href><d:propstat><d:prop><d:resourcetype><d:collection/>"
                          "</d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>\n";
        for (int i = 0; i < entryCount; ++i)
            body += entry(i);
        return body + "</d:multistatus>\n";
    }();
    return xml;
}

void BM_ParseListing(benchmark::State &state)
{
    const QByteArray &xml = fixture();
    for (auto _ : state) {
        SKV::LsColXMLParser parser;
        int entries = 0;
        QObject::connect(&parser, &SKV::LsColXMLParser::directoryListingIterated, [&entries] { ++entries; });
        QHash<QString, SKV::ExtraFolderInfo> infos;
        const bool ok = parser.parse(xml, &infos, QString::fromLatin1(folderPath));
        // The folder's own response counts too: 10,000 files and 1 folder make 10,001 signals.
        if (!ok || entries != entryCount + 1)
            state.SkipWithError("listing not parsed");
    }
    state.SetBytesProcessed(state.iterations() * xml.size());
    state.counters["MB"] = xml.size() / 1e6;
}

} // namespace

BENCHMARK(BM_ParseListing)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
