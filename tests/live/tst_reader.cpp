/*
 * Checks a streaming multipart reader by building byte streams in memory, feeding them in and
 * comparing the parts that come out. The free functions build the streams and run them through a
 * fresh reader, copying the body and header values at each part callback. The table-driven tests
 * cover boundary matching, header parsing and Content-Length rules. The remaining tests cover
 * state that outlives one part or one feed, and two of them drive the reader directly because they
 * need its state or its stop hook.
 */
#include "live/KWMultipartReader.h"
#include "support/MultipartStreamBuilder.h"
#include "support/TestRegistry.h"

#include <QtTest>

namespace {

using Part = MultipartStreamBuilder::Part;

struct ReadPart
{
    QByteArray body; // newline then payload
    // One entry per header index, in the reader's own numbering and empty where no value is held,
    // so tests can index it with the reader's header constants.
    QStringList values;
};

// Feeds the stream in pieces of `chunk` bytes (0: all at once) and records
// every part with its header values.
QList<ReadPart> read_all(const QByteArray &stream, int chunk = 0, QStringList *drops = nullptr)
{
    KWMultipartReader reader;
    QList<ReadPart> parts;
    reader.set_part_handler([&] {
        ReadPart part;
        // Copies the bytes while the callback runs, so the recorded part does not depend on what
        // the reader later does with its buffer.
        part.body = QByteArray(reinterpret_cast<const char *>(reader.body()), qsizetype(reader.body_size()));
        for (int i = 0; i < KWMultipartReader::HeaderCount; ++i)
            part.values << reader.value(i);
        parts << part;
    });
    if (drops)
        reader.set_drop_handler([drops](const QString &reason) { *drops << reason; });
    if (chunk <= 0) {
        reader.feed(stream.constData(), stream.size());
    } else {
        // The last piece is clipped to what remains: 20 bytes with a chunk of 7 go in as 7, 7 and
        // 6.
        for (qsizetype at = 0; at < stream.size(); at += chunk)
            reader.feed(stream.constData() + at, std::min<qsizetype>(chunk, stream.size() - at));
    }
    return parts;
}

Part simple(const QByteArray &payload, const QList<MultipartStreamBuilder::Header> &extra = {})
{
    Part part = MultipartStreamBuilder::canonical("h264", payload, "20260102030405678", false);
    // Extra headers go after the canonical ones, so tests can still address those by position: 3
    // is Keyframe and 4 is Content-Length. Prepending a header would shift both.
    part.headers += extra;
    return part;
}

// Joins the encoded parts in order, with `before` placed unchanged ahead of the first boundary.
QByteArray stream_of(const QList<Part> &parts, const QByteArray &before = {})
{
    MultipartStreamBuilder builder;
    builder.raw(before);
    for (const Part &part : parts)
        builder.add(part);
    return builder.data();
}

} // namespace

// Qt Test pairs each `_data` slot with the slot of the same name and runs that slot once per row,
// so renaming one means renaming the other.
class TestMultipartReader : public QObject
{
    Q_OBJECT
private slots:
    void boundary_recognition_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QList<QByteArray>>("payloads");
        const Part a = simple("AAAA");
        const Part b = simple("BB");
        QTest::newRow("canonical") << stream_of({a, b}) << QList<QByteArray>{"AAAA", "BB"};
        QTest::newRow("junk before first boundary")
            << stream_of({a, b}, "HTTP junk\r\n--my--myboun\x00\xff garbage\n") << QList<QByteArray>{"AAAA", "BB"};
        // The whole part must vanish, payload included, although its line contains the normal
        // boundary from the second dash on. The next row shows that another character in front,
        // such as x, does not spoil a match.
        Part three_dashes = a;
        three_dashes.boundary = "---myboundary";
        QTest::newRow("three dashes are not a boundary") << stream_of({three_dashes, b}) << QList<QByteArray>{"BB"};
        QTest::newRow("x before boundary") << stream_of({b}, "x") << QList<QByteArray>{"BB"};
        QTest::newRow("lf before boundary") << stream_of({b}, "\n") << QList<QByteArray>{"BB"};
        // The payload imitates a complete part. If the reader searched it, a third part with a
        // 3-byte payload would appear. The explicit 33 is the length of the text, and five zero
        // bytes follow it.
        Part binary = simple(QByteArray("--myboundary\n\nContent-Length: 3\n\n", 33) + QByteArray(5, '\0'));
        QTest::newRow("payload is never searched") << stream_of({binary, b})
                                                   << QList<QByteArray>{binary.payload, "BB"};
        // With no trailer, the next boundary starts on the byte right after the last A, so the
        // reader must not need a line break there.
        Part no_trailer = a;
        no_trailer.trailer = "";
        QTest::newRow("boundary right after payload") << stream_of({no_trailer, b}) << QList<QByteArray>{"AAAA", "BB"};
    }
    void boundary_recognition()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QList<QByteArray>, payloads);
        // Every chunking must give the same parts as one read.
        for (int chunk : {0, 1, 2, 5, 13, 64}) {
            const QList<ReadPart> parts = read_all(stream, chunk);
            // A mismatch returns from the test here, which keeps the indexing of `payloads` below
            // in range.
            QCOMPARE(parts.size(), payloads.size());
            for (int i = 0; i < parts.size(); ++i)
                QCOMPARE(parts[i].body, QByteArray("\n") + payloads[i]);
        }
    }

    void header_values_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("value");
        QTest::newRow("no blank") << QByteArray("Fps:25") << int(KWMultipartReader::Fps) << "25";
        QTest::newRow("one blank trimmed") << QByteArray("Fps: 25") << int(KWMultipartReader::Fps) << "25";
        // Only one blank after the colon is removed, so two blanks leave one in the value.
        QTest::newRow("second blank kept") << QByteArray("Fps:  0.00") << int(KWMultipartReader::Fps) << " 0.00";
        // The name ends at the first colon; later ones belong to the value.
        QTest::newRow("colon in value") << QByteArray("KwDrawoverlay: a:b: c") << int(KWMultipartReader::KwDrawoverlay) << "a:b: c";
        // A lone 0xE9 byte is not valid UTF-8, so this row fails if values are decoded as anything
        // but Latin-1.
        QTest::newRow("latin-1 bytes") << QByteArray("KwTextoverlay: caf\xe9") << int(KWMultipartReader::KwTextoverlay)
                                       << QString::fromLatin1("caf\xe9");
        QTest::newRow("lower-case name ignored") << QByteArray("fps: 25") << int(KWMultipartReader::Fps) << "";
        QTest::newRow("unknown name ignored") << QByteArray("Streamid: 7") << int(KWMultipartReader::Fps) << "";
        QTest::newRow("line without colon ignored") << QByteArray("Fps 25") << int(KWMultipartReader::Fps) << "";
    }
    void header_values()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, index);
        QFETCH(QString, value);
        for (bool crlf : {false, true}) {
            Part part = simple("P");
            part.crlf = crlf;
            // Splits the line at its first colon only to obtain a header the builder accepts. A
            // line with no colon becomes a name with an empty value.
            part.headers.prepend({line.left(line.indexOf(':') < 0 ? line.size() : line.indexOf(':')),
                                  line.indexOf(':') < 0 ? QByteArray() : line.mid(line.indexOf(':') + 1)});
            // Written by hand: the builder always puts ": " after a name.
            QByteArray raw = MultipartStreamBuilder::encode(part);
            const QByteArray eol = crlf ? "\r\n" : "\n";
            const QByteArray written = part.headers.first().first + ": " + part.headers.first().second + eol;
            // Swaps the builder's form for the exact line under test: "Fps:25" is first encoded as
            // "Fps: 25", then put back without the blank. Only header bytes change, so the
            // Content-Length still fits the payload.
            raw.replace(written, line + eol);
            const QList<ReadPart> parts = read_all(raw);
            QCOMPARE(parts.size(), 1);
            QCOMPARE(parts[0].values[index], value);
            // Checks every value, not just the one under test, so a carriage return left on a
            // canonical header is caught too.
            for (const QString &v : parts[0].values)
                QVERIFY(!v.endsWith(QLatin1Char('\r')));
        }
    }

    void content_length_rules_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QList<QByteArray>>("bodies");
        QTest::addColumn<int>("drops");
        const Part next = simple("NEXT");
        Part lower = simple("SKIPPED");
        // Header names are case-sensitive, so this part counts as having no length. It is skipped
        // without a drop report.
        lower.headers[4].first = "content-length";
        QTest::newRow("lower-case content-length has no body") << stream_of({lower, next})
                                                             << QList<QByteArray>{"\nNEXT"} << 0;
        Part none = simple("SKIPPED");
        none.headers.removeAt(4);
        QTest::newRow("no content-length skipped") << stream_of({none, next}) << QList<QByteArray>{"\nNEXT"} << 0;
        // Without a length of its own, the part's blank line does not start a body and its payload
        // is read as more header lines. The Content-Length: 2 found there then takes effect and
        // yields ZZ as a body.
        Part sneaky = simple("Content-Length: 2\n\nZZ");
        sneaky.headers.removeAt(4);
        QTest::newRow("skipped payload with its own length") << stream_of({sneaky, next})
                                                             << QList<QByteArray>{"\nZZ", "\nNEXT"} << 0;
        Part zero = simple("");
        QTest::newRow("zero gives the newline alone") << stream_of({zero, next}) << QList<QByteArray>{"\n", "\nNEXT"} << 0;
        Part junk = simple("");
        junk.headers[4].second = "12abc";
        QTest::newRow("not a number counts as zero") << stream_of({junk, next}) << QList<QByteArray>{"\n", "\nNEXT"} << 0;
        Part huge = simple("");
        // Larger than 2147483647, the top of a 32-bit int. The part is still delivered, with only
        // the newline as its body.
        huge.headers[4].second = "99999999999";
        QTest::newRow("beyond int counts as zero") << stream_of({huge, next}) << QList<QByteArray>{"\n", "\nNEXT"} << 0;
        Part negative = simple("");
        // Unlike unparsable text, a negative length delivers no part at all, and it is not
        // reported as a drop either.
        negative.headers[4].second = "-5";
        QTest::newRow("negative leaves no body") << stream_of({negative, next}) << QList<QByteArray>{"\nNEXT"} << 0;
        Part over_cap = simple("");
        // One byte over the limit is enough to lose the part, and this loss is reported through
        // the drop handler.
        over_cap.headers[4].second = QByteArray::number(KWMultipartReader::kMaxContentLength + 1);
        QTest::newRow("above the cap is dropped") << stream_of({over_cap, next}) << QList<QByteArray>{"\nNEXT"} << 1;
        Part at_cap_header = simple("X");
        // The value alone exceeds the line limit, whatever the name adds. The whole part is lost
        // with one report, and reading resumes at the next boundary.
        at_cap_header.headers.prepend({"KwDrawoverlay", QByteArray(KWMultipartReader::kMaxHeaderLine + 10, 'd')});
        QTest::newRow("overlong header line is dropped") << stream_of({at_cap_header, next})
                                                         << QList<QByteArray>{"\nNEXT"} << 1;
        Part empty_before = simple("EB");
        // An empty name and value encode as ": ", which the replacement below turns into a bare
        // newline straight after the boundary. That blank line must not end the headers, since no
        // length has been read yet.
        empty_before.headers.prepend({"", ""});
        QByteArray with_empty = MultipartStreamBuilder::encode(empty_before);
        with_empty.replace("--myboundary\n: \n", "--myboundary\n\n");
        QTest::newRow("empty line before content-length ignored") << with_empty << QList<QByteArray>{"\nEB"} << 0;
    }
    void content_length_rules()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QList<QByteArray>, bodies);
        QFETCH(int, drops);
        QStringList dropped;
        // Pieces of 7 bytes are shorter than the boundary, so these rules are also tested across
        // feeds.
        const QList<ReadPart> parts = read_all(stream, 7, &dropped);
        QCOMPARE(parts.size(), bodies.size());
        for (int i = 0; i < parts.size(); ++i)
            QCOMPARE(parts[i].body, bodies[i]);
        QCOMPARE(dropped.size(), drops);
    }

    void value_lifetimes()
    {
        Part first = simple("1", {{"Keyframe", "1"}, {"Objdetected", "car"}, {"KwDrawoverlay", "box"}, {"Fps", "25.00"}});
        // Leaves the appended Keyframe 1 as the only one in this part. The second part loses its
        // own as well, so any value seen there could only be left over from the first.
        first.headers.removeAt(3); // the canonical Keyframe 0
        Part second = simple("2");
        second.headers.removeAt(3);
        const QList<ReadPart> parts = read_all(stream_of({first, second}));
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts[0].values[KWMultipartReader::Keyframe], QStringLiteral("1"));
        // Keyframe and Objdetected belong to a single part and are cleared for the next, whereas
        // KwDrawoverlay and Fps carry over until replaced.
        QCOMPARE(parts[1].values[KWMultipartReader::Keyframe], QString());
        QCOMPARE(parts[1].values[KWMultipartReader::Objdetected], QString());
        QCOMPARE(parts[1].values[KWMultipartReader::KwDrawoverlay], QStringLiteral("box"));
        QCOMPARE(parts[1].values[KWMultipartReader::Fps], QStringLiteral("25.00"));
    }

    void part_cut_between_feeds_is_completed_and_reset_forgets_it()
    {
        const QByteArray stream = stream_of({simple("ABCDEFGH")});
        KWMultipartReader reader;
        int parts = 0;
        reader.set_part_handler([&] { ++parts; });
        // Holding back four bytes must cut inside the eight-byte payload for the state to be Body,
        // which relies on the builder's trailer being shorter than that.
        reader.feed(stream.constData(), stream.size() - 4);
        QCOMPARE(reader.state(), int(KWMultipartReader::Body));
        reader.feed(stream.constData() + stream.size() - 4, 4);
        QCOMPARE(parts, 1);
        // Leaves a second part half read, so that the release has a partial body and header values
        // to discard.
        reader.feed(stream.constData(), stream.size() - 4);
        reader.release();
        QCOMPARE(reader.state(), int(KWMultipartReader::BoundarySearch));
        QCOMPARE(reader.value(KWMultipartReader::ContentType), QString());
        QCOMPARE(reader.body_capacity(), qint64(0));
        // These bytes would have completed the part before the release. Now they are only text
        // ahead of a boundary, so the count stays at 1.
        reader.feed(stream.constData() + stream.size() - 4, 4);
        QCOMPARE(parts, 1);
    }

    void stop_check_halts_walking()
    {
        const QByteArray stream = stream_of({simple("A"), simple("B")});
        KWMultipartReader reader;
        int parts = 0;
        bool stop = false;
        // The flag is raised inside the callback, while the second part is already in the same
        // feed. A count of 1 therefore shows that the check is consulted between parts, not just
        // between feeds.
        reader.set_part_handler([&] { ++parts; stop = true; });
        reader.set_stop_check([&] { return stop; });
        reader.feed(stream.constData(), stream.size());
        QCOMPARE(parts, 1);
    }
};

// The moc include after this is needed because the Q_OBJECT class is defined in a source file, not
// a header.
OSTREL_TEST(TestMultipartReader)
#include "tst_reader.moc"
