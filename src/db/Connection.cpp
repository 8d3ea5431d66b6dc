/*
 * Wraps a Firebird client attachment behind db::Connection. The attachment is opened lazily and
 * statements are prepared once per SQL text and kept. Named parameters are matched by position
 * against the names parsed from the SQL, and rows come back as Values, with text converted from
 * Windows-1252 to UTF-8. Each statement runs in the explicit transaction when one is active, or
 * else in a short one committed at its end. Firebird exceptions leave as platform::Error, and
 * errors that show a lost connection drop the attachment so that the next call attaches again. A
 * failure to attach leaves as OpenFailure, with an OpenProblem chosen from the status vector.
 */
#include "Connection.h"

#include "db/NamedSql.h"
#include "platform/Cp1252.h"
#include "platform/Error.h"
#include "platform/Text.h"

#include <firebird/Interface.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <variant>

namespace db {
namespace {

using namespace Firebird;

// Fetched once, on first use, and shared by every helper below; a function-local static is
// initialised only once, even across threads.
IMaster* master() {
    static IMaster* m = fb_get_master_interface();
    return m;
}

// Hands a client handle back when its owner goes: counted interfaces are
// released, the status and the parameter-block builder disposed of.
struct HandBack {
    // Chosen at compile time: IAttachment, ITransaction, IStatement and the other counted handles
    // get release(), while IStatus and IXpbBuilder get dispose().
    template <typename T> void operator()(T* handle) const {
        if constexpr (std::is_base_of_v<IReferenceCounted, T>)
            handle->release();
        else
            handle->dispose();
    }
};
template <typename T> using Owned = std::unique_ptr<T, HandBack>;

// One visitor from a lambda per kind of value; a kind left out fails to build.
template <typename... F> struct Overloaded : F... { using F::operator()...; };
// Deduction guide, so that Overloaded{lambda, ...} builds without naming the lambda types.
template <typename... F> Overloaded(F...) -> Overloaded<F...>;

// close, free, commit, rollback and detach free the handle themselves when
// they succeed; when they fail it is still ours, and its owner releases it.
template <typename T, typename Call> void finish(Owned<T>& handle, Call call) {
    // When the call throws, the release below is never reached and the unique_ptr still owns the
    // handle, so HandBack frees it later.
    call(handle.get());
    static_cast<void>(handle.release()); // already freed by the call
}

// Firebird pads CHAR names with spaces: "ITEM   " becomes "ITEM". For an all-space string,
// find_last_not_of gives npos, npos + 1 wraps to 0, and the result is empty.
std::string rtrim(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// The client's own message text for a failed call.
std::string messageOf(IStatus* status) {
    char buf[2048];
    // formatStatus writes at most sizeof buf bytes, so a longer message is cut to fit; the
    // client's text is Windows-1252, hence the conversion.
    master()->getUtilInterface()->formatStatus(buf, sizeof buf, status);
    return platform::cp1252ToUtf8(buf);
}

// The first thing in the status an operator can act on.
OpenProblem problemOf(IStatus* status) {
    // The vector is read as pairs of (kind, value) until isc_arg_end. HeldByServer and Refused
    // return on their first code. Network and I/O codes only note Unreachable, so a later
    // HeldByServer or Refused code still wins over them.
    const intptr_t* v = status->getErrors();

    bool systemCall = false, denied = false;
    OpenProblem found = OpenProblem::Other;
    for (; v && v[0] != isc_arg_end; v += 2) {
        // The EACCES operating-system code and the system-call codes may come in either order, so
        // both are collected and judged after the loop.
        if (v[0] == isc_arg_unix && v[1] == EACCES)
            denied = true;
        if (v[0] != isc_arg_gds)
            continue;
        switch (v[1]) {
        case isc_instance_conflict:
        case isc_already_opened: // by an engine with another lock folder
            return OpenProblem::HeldByServer;
        case isc_login:
        case isc_no_priv:
            return OpenProblem::Refused;
        case isc_sys_request:
        case isc_lock_dir_access:
            systemCall = true;
            break;
        case isc_network_error:
        case isc_net_read_err:
        case isc_net_write_err:
        case isc_net_connect_err:
        case isc_unavailable:
        case isc_shutdown:
        case isc_io_error:
        case isc_io_open_err:
            if (found == OpenProblem::Other)
                found = OpenProblem::Unreachable;
            break;
        default:
            break;
        }
    }
    // "operating system directive access failed - Permission denied -
    // /tmp/firebird/": the lock folder, before the file is even looked at.
    if (systemCall && denied)
        return OpenProblem::LockFolder;
    // Unreachable when a network or I/O code was seen, otherwise Other.
    return found;
}

// Errors after which the attachment is gone for good: the next statement
// opens a new one.
bool isLostConnection(IStatus* status) {
    // The walk goes on only while the entry under v is an isc_arg_gds code. Example: [gds, A,
    // string, s, gds, net_read_err, end]. A does not match, the skip moves v to the second gds,
    // and net_read_err returns true.
    const intptr_t* v = status->getErrors();
    for (; v && v[0] == isc_arg_gds; v += 2) {
        switch (v[1]) {
        case isc_network_error:
        case isc_net_read_err:
        case isc_net_write_err:
        case isc_lost_db_connection:
        case isc_att_shutdown:
        case isc_shutdown:
        case isc_conn_lost:
            return true;
        default:
            break;
        }
        // Skip the arguments of this error code up to the next code.
        v += 2;
        while (v[0] != isc_arg_end && v[0] != isc_arg_gds)
            v += 2;
        // Step back one pair, because the loop's own v += 2 then lands on the next code, or on
        // isc_arg_end, which ends the loop.
        v -= 2;
    }
    return false;
}

// Checks only the lead-byte shape and that the stated number of continuation bytes follow. C3 A9
// passes, a lone A9 fails (length 0), and C3 at the very end fails (i + len > size).
bool isUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t len = b < 0x80             ? 1
                                : (b & 0xE0) == 0xC0 ? 2
                                : (b & 0xF0) == 0xE0 ? 3
                                : (b & 0xF8) == 0xF0 ? 4
                                                     : 0;
        if (len == 0 || i + len > s.size())
            return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += len;
    }
    return true;
}

// A database's location as UTF-8 for the client (which is told so, so that
// no locale is involved). Caminho.ini is read as Windows-1252, so a file
// saved as UTF-8 arrives here with each of its bytes taken for a letter:
// when those bytes form UTF-8 they are the name as written.
std::string clientFileName(const std::string& location) {
    // Example: location "Ã©" turns back into the bytes C3 A9. Those differ from the location, give
    // it back exactly, and form UTF-8 "é", so the bytes are used. For ASCII, bytes == location,
    // and the location is kept.
    const std::string bytes = platform::utf8ToCp1252(location);
    if (bytes != location && platform::cp1252ToUtf8(bytes) == location && isUtf8(bytes))
        return bytes;
    return location;
}

// The member order matters: status is built first, so the wrapper gets a live pointer. The wrapper
// turns every failed call into FbException.
struct StatusHolder {
    Owned<IStatus> status{master()->getStatus()};
    ThrowStatusWrapper wrapper{status.get()};
};

// Attaches to, or creates, a database. Both send the user, the password and
// `tags` (what each needs besides), then say the file name is UTF-8.
enum class Attach { Existing, Create };
template <typename Tags>
Owned<IAttachment> attach(ThrowStatusWrapper* st, Attach how, const std::string& location,
                          const std::string& user, const std::string& password, Tags tags) {
    // The builder stays alive until return, so the buffer pointer taken from it below is still
    // valid during the attach or create call.
    Owned<IXpbBuilder> dpb(
        master()->getUtilInterface()->getXpbBuilder(st, IXpbBuilder::DPB, nullptr, 0));
    dpb->insertString(st, isc_dpb_user_name, user.c_str());
    dpb->insertString(st, isc_dpb_password, password.c_str());
    // Called between the credentials and the UTF-8 filename tag, so that each caller adds only its
    // own extras.
    tags(dpb.get());
    dpb->insertTag(st, isc_dpb_utf8_filename);
    Owned<IProvider> provider(master()->getDispatcher());
    const std::string file = clientFileName(location);
    const unsigned length = dpb->getBufferLength(st);
    const unsigned char* buffer = dpb->getBuffer(st);
    return Owned<IAttachment>(how == Attach::Create
                                  ? provider->createDatabase(st, file.c_str(), length, buffer)
                                  : provider->attachDatabase(st, file.c_str(), length, buffer));
}

// Read-write and read committed with record versions: reads see the latest committed version. Lock
// conflicts wait instead of failing at once.
std::vector<unsigned char> makeTpb() {
    return {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
            isc_tpb_wait};
}

// names[i] is the parameter name that parseNamedSql found at position i; InputMessage binds by
// that position.
struct Prepared {
    Owned<IStatement> statement;
    std::vector<std::string> names;
};

// Input message: every parameter in the type of the value handed to it; the
// server converts to the column's own type.
class InputMessage {
public:
    // Built in three passes. First, each position is matched to a Params entry. Second, the
    // metadata is rebuilt so that each field has the type of its value. Third, the buffer is
    // filled. The Values are kept as pointers, so params must outlive this object; run() keeps
    // both within one call.
    InputMessage(ThrowStatusWrapper* st, IAttachment* att, ITransaction* tra, IStatement* stmt,
                 const std::vector<std::string>& names, const Params& params) {
        const Owned<IMessageMetadata> original(stmt->getInputMetadata(st));
        const unsigned count = original->getCount(st);
        // With no parameters, meta_ stays null and data() gives nullptr, which is what openCursor
        // and execute then receive.
        if (count == 0)
            return;
        values_.reserve(count);
        for (unsigned i = 0; i < count; ++i) {
            const std::string& name = i < names.size() ? names[i] : std::string();
            // Case-insensitive, and the first match wins when two entries differ only in case. A
            // position without a parsed name is looked up under the empty name.
            auto it = std::find_if(params.begin(), params.end(), [&](const auto& p) {
                return platform::equalsNoCase(p.first, name);
            });
            if (it == params.end())
                throw platform::Error("Parameter '" + name + "' not found");
            values_.push_back(&it->second);
        }
        const Owned<IMetadataBuilder> builder(original->getBuilder(st));
        texts_.resize(count);
        for (unsigned i = 0; i < count; ++i) {
            const auto fixed = [&](unsigned type, unsigned length) {
                // type + 1 sets the nullable bit, so the server reads the null flag written below.
                builder->setType(st, i, type + 1);
                builder->setScale(st, i, 0);
                builder->setLength(st, i, length);
            };
            // Text, and null (its type does not matter).
            const auto text = [&] {
                // The converted bytes are kept in texts_, so the fill pass writes exactly the
                // bytes that sized the field here. A null value is also sized from its toText().
                texts_[i] = platform::utf8ToCp1252(values_[i]->toText());
                // Over 32000 bytes, the field becomes a text blob (subtype 1, character set NONE)
                // whose 8-byte ISC_QUAD holds the blob id.
                if (texts_[i].size() > kMaxVarying) {
                    builder->setType(st, i, SQL_BLOB + 1);
                    builder->setSubType(st, i, 1);
                    builder->setCharSet(st, i, 0);
                    builder->setScale(st, i, 0);
                    builder->setLength(st, i, sizeof(ISC_QUAD));
                    return;
                }
                builder->setType(st, i, SQL_VARYING + 1);
                builder->setCharSet(st, i, 0); // NONE: bytes pass as they are
                builder->setScale(st, i, 0);
                // An empty text still declares a one-byte VARCHAR: "" gives a length of 1, and the
                // written length is 0.
                builder->setLength(
                    st, i, static_cast<unsigned>(std::max<std::size_t>(1, texts_[i].size())));
            };
            // Dispatches on the alternative held by data(); leaving any alternative out of
            // Overloaded stops the build.
            std::visit(
                Overloaded{[&](std::int64_t) { fixed(SQL_INT64, sizeof(ISC_INT64)); },
                           [&](double) { fixed(SQL_DOUBLE, sizeof(double)); },
                           [&](const Timestamp&) { fixed(SQL_TIMESTAMP, sizeof(ISC_TIMESTAMP)); },
                           [&](const std::string&) { text(); }, [&](std::monostate) { text(); }},
                values_[i]->data());
        }
        meta_.reset(builder->getMetadata(st));
        // Offsets come from the rebuilt metadata, and the buffer starts zeroed, so padding bytes
        // are defined.
        buffer_.assign(meta_->getMessageLength(st), 0);
        IUtil* util = master()->getUtilInterface();
        for (unsigned i = 0; i < count; ++i) {
            unsigned char* field = buffer_.data() + meta_->getOffset(st, i);
            auto* nullFlag = reinterpret_cast<short*>(buffer_.data() + meta_->getNullOffset(st, i));
            *nullFlag = values_[i]->isNull() ? -1 : 0;
            std::visit(
                Overloaded{[&](std::int64_t v) {
                               const ISC_INT64 x = v;
                               // memcpy writes into the byte buffer without casting it to the
                               // value's type.
                               std::memcpy(field, &x, sizeof x);
                           },
                           [&](double v) { std::memcpy(field, &v, sizeof v); },
                           [&](const Timestamp& t) {
                               ISC_TIMESTAMP ts;
                               ts.timestamp_date = util->encodeDate(static_cast<unsigned>(t.year),
                                                                    static_cast<unsigned>(t.month),
                                                                    static_cast<unsigned>(t.day));
                               // t.fraction goes to encodeTime unchanged, so it must already be in
                               // the engine's sub-second units.
                               ts.timestamp_time = util->encodeTime(
                                   static_cast<unsigned>(t.hour), static_cast<unsigned>(t.minute),
                                   static_cast<unsigned>(t.second),
                                   static_cast<unsigned>(t.fraction));
                               std::memcpy(field, &ts, sizeof ts);
                           },
                           [&](const std::string&) {
                               // This is the same test as in the type pass, so the bytes written
                               // always agree with the declared VARCHAR or blob type. The blob is
                               // written inside tra, before the statement runs.
                               if (texts_[i].size() > kMaxVarying) {
                                   const ISC_QUAD id = writeBlob(st, att, tra, texts_[i]);
                                   std::memcpy(field, &id, sizeof id);
                                   return;
                               }
                               // VARCHAR layout: a two-byte length, then the bytes. The length
                               // fits in unsigned short because it is at most 32000 here.
                               const auto len = static_cast<unsigned short>(texts_[i].size());
                               std::memcpy(field, &len, sizeof len);
                               std::memcpy(field + sizeof len, texts_[i].data(), len);
                           },
                           [](std::monostate) {}}, // the null flag says it all
                values_[i]->data());
        }
    }

    IMessageMetadata* meta() const { return meta_.get(); }
    void* data() { return buffer_.empty() ? nullptr : buffer_.data(); }

private:
    // Texts longer than a VARCHAR can carry go in as a blob.
    static constexpr std::size_t kMaxVarying = 32000;

    // Writes the bytes in segments of at most 32000 bytes; 70000 bytes go as 32000, 32000 and
    // 6000. createBlob fills id, which is returned after close.
    static ISC_QUAD writeBlob(ThrowStatusWrapper* st, IAttachment* att, ITransaction* tra,
                              const std::string& bytes) {
        ISC_QUAD id;
        Owned<IBlob> blob(att->createBlob(st, tra, &id, 0, nullptr));
        for (std::size_t pos = 0; pos < bytes.size(); pos += kMaxVarying) {
            const std::size_t n = std::min(kMaxVarying, bytes.size() - pos);
            blob->putSegment(st, static_cast<unsigned>(n), bytes.data() + pos);
        }
        finish(blob, [&](IBlob* b) { b->close(st); });
        return id;
    }

private:
    std::vector<const Value*> values_;
    std::vector<std::string> texts_;
    Owned<IMessageMetadata> meta_;
    std::vector<unsigned char> buffer_;
};

// Reads one field of an output message.
class FieldReader {
public:
    FieldReader(ThrowStatusWrapper* st, IAttachment* att, ITransaction* tra, IMessageMetadata* meta)
        : st_(st), att_(att), tra_(tra), meta_(meta) {
        const unsigned count = meta->getCount(st);
        fields_.resize(count);
        for (unsigned i = 0; i < count; ++i) {
            Field& f = fields_[i];
            // ~1u clears the nullable bit, so the switch in readField matches the base types.
            f.type = meta->getType(st, i) & ~1u;
            f.subType = meta->getSubType(st, i);
            f.length = meta->getLength(st, i);
            f.scale = meta->getScale(st, i);
            f.offset = meta->getOffset(st, i);
            f.nullOffset = meta->getNullOffset(st, i);
        }
    }

    std::vector<std::string> columnNames() const {
        std::vector<std::string> names;
        for (unsigned i = 0; i < fields_.size(); ++i)
            names.emplace_back(rtrim(meta_->getAlias(st_, i)));
        return names;
    }

    // One Value per column, in message order; the caller's buffer must hold a message of this
    // metadata.
    std::vector<Value> read(const unsigned char* msg) const {
        std::vector<Value> row;
        row.reserve(fields_.size());
        for (const Field& f : fields_)
            row.push_back(readField(f, msg));
        return row;
    }

private:
    struct Field {
        unsigned type, length, offset, nullOffset;
        int subType, scale;
    };

    // Divides by 10 once per negative step: v = 12345 with scale -2 gives 123.45, as a double and
    // so approximate.
    static double scaled(ISC_INT64 v, int scale) {
        double x = static_cast<double>(v);
        for (int s = scale; s < 0; ++s)
            x /= 10;
        return x;
    }
    template <typename T> static T load(const unsigned char* p) {
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    Value integer(ISC_INT64 v, int scale) const {
        return scale < 0 ? Value(scaled(v, scale)) : Value(static_cast<std::int64_t>(v));
    }

    Value readField(const Field& f, const unsigned char* msg) const {
        // A non-zero null flag gives a default-built Value.
        if (load<short>(msg + f.nullOffset) != 0)
            return {};
        const unsigned char* p = msg + f.offset;
        IUtil* util = master()->getUtilInterface();
        switch (f.type) {
        case SQL_TEXT:
            // CHAR keeps its full declared length, trailing spaces included.
            return platform::cp1252ToUtf8(
                std::string_view(reinterpret_cast<const char*>(p), f.length));
        case SQL_VARYING: {
            // VARYING: a two-byte length, then that many bytes.
            const auto len = load<unsigned short>(p);
            return platform::cp1252ToUtf8(
                std::string_view(reinterpret_cast<const char*>(p + 2), len));
        }
        case SQL_SHORT:
            return integer(load<short>(p), f.scale);
        case SQL_LONG:
            return integer(load<ISC_LONG>(p), f.scale);
        case SQL_INT64:
            return integer(load<ISC_INT64>(p), f.scale);
        case SQL_FLOAT:
            return static_cast<double>(load<float>(p));
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            return load<double>(p);
        case SQL_BOOLEAN:
            // BOOLEAN comes back as the integer 0 or 1.
            return static_cast<std::int64_t>(*p ? 1 : 0);
        case SQL_TIMESTAMP: {
            const auto ts = load<ISC_TIMESTAMP>(p);
            Timestamp t;
            unsigned y, m, d, h, mi, s, frac;
            util->decodeDate(ts.timestamp_date, &y, &m, &d);
            util->decodeTime(ts.timestamp_time, &h, &mi, &s, &frac);
            // A full timestamp; the last two fields mark both the date and the time as present.
            t = {static_cast<int>(y),
                 static_cast<int>(m),
                 static_cast<int>(d),
                 static_cast<int>(h),
                 static_cast<int>(mi),
                 static_cast<int>(s),
                 static_cast<int>(frac),
                 true,
                 true};
            return t;
        }
        case SQL_TYPE_DATE: {
            unsigned y, m, d;
            util->decodeDate(load<ISC_DATE>(p), &y, &m, &d);
            // Date only: the time fields keep Timestamp's defaults, and hasTime is cleared.
            Timestamp t;
            t.year = static_cast<int>(y);
            t.month = static_cast<int>(m);
            t.day = static_cast<int>(d);
            t.hasTime = false;
            return t;
        }
        case SQL_TYPE_TIME: {
            unsigned h, mi, s, frac;
            util->decodeTime(load<ISC_TIME>(p), &h, &mi, &s, &frac);
            Timestamp t;
            t.hour = static_cast<int>(h);
            t.minute = static_cast<int>(mi);
            t.second = static_cast<int>(s);
            t.fraction = static_cast<int>(frac);
            t.hasDate = false;
            return t;
        }
        case SQL_BLOB:
            // Any blob is read whole and converted as Windows-1252 text, whatever its subtype.
            return platform::cp1252ToUtf8(readBlob(load<ISC_QUAD>(p)));
        default:
            // Any other type, such as one with no case above, is refused and the message names its
            // numeric type.
            throw platform::Error("Unsupported column type " + std::to_string(f.type));
        }
    }

    std::string readBlob(ISC_QUAD id) const {
        Owned<IBlob> blob(att_->openBlob(st_, tra_, &id, 0, nullptr));
        std::string out;
        char buf[32768];
        for (;;) {
            unsigned got = 0;
            // Full and partial segments both append; only RESULT_NO_DATA ends the loop, and errors
            // throw through the wrapper.
            const int rc = blob->getSegment(st_, sizeof buf, buf, &got);
            if (rc == IStatus::RESULT_NO_DATA)
                break;
            out.append(buf, got);
        }
        // Freed by a successful close; if close fails, the still-owned blob is released at scope
        // end.
        finish(blob, [&](IBlob* b) { b->close(st_); });
        return out;
    }

    ThrowStatusWrapper* st_;
    IAttachment* att_;
    ITransaction* tra_;
    IMessageMetadata* meta_;
    std::vector<Field> fields_;
};

} // namespace

// Case-insensitive linear search; the first match wins, and -1 means no such column.
int Result::indexOf(std::string_view name) const {
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (platform::equalsNoCase(columns[i], name))
            return static_cast<int>(i);
    return -1;
}

// An unknown column throws "<name>: Field not found". A row out of range throws std::out_of_range
// from vector::at.
const Value& Result::at(std::size_t row, std::string_view column) const {
    const int i = indexOf(column);
    if (i < 0)
        throw platform::Error(std::string(column) + ": Field not found");
    return rows.at(row).at(static_cast<std::size_t>(i));
}

// The prepared map is keyed by the SQL text exactly as passed, before named parameters are parsed.
// preparedCount counts every prepare made and is never lowered, not even when statements are
// freed.
struct Connection::Impl {
    ConnectionSettings settings;
    StatusHolder status;
    Owned<IAttachment> attachment;
    Owned<ITransaction> transaction; // the explicit one, when active
    std::unordered_map<std::string, Prepared> prepared;
    int preparedCount = 0;

    ThrowStatusWrapper* st() { return &status.wrapper; }

    // Forgets the attachment without talking to it: after a lost connection
    // every call on it would only fail again.
    void drop() {
        // Dependent handles go first: statements, then the transaction, then the attachment, each
        // released through HandBack.
        prepared.clear();
        transaction.reset();
        attachment.reset();
    }

    [[noreturn]] void fail(const FbException& e) {
        // The message is read from the exception's status before any drop. Every Firebird error
        // leaving Connection is rethrown here as platform::Error.
        const std::string message = messageOf(e.getStatus());
        if (isLostConnection(e.getStatus()))
            drop();
        throw platform::Error(message);
    }

    void ensureOpen() {
        if (!attachment)
            open();
    }

    void open() {
        try {
            // The credentials are converted to Windows-1252, and dialect 1 and the role go in as
            // extras. A failure here is classified as OpenFailure instead of passing through
            // fail().
            attachment = attach(
                st(), Attach::Existing, settings.database, platform::utf8ToCp1252(settings.user),
                platform::utf8ToCp1252(settings.password), [&](IXpbBuilder* dpb) {
                    dpb->insertString(st(), isc_dpb_sql_role_name, settings.role.c_str());
                    dpb->insertInt(st(), isc_dpb_sql_dialect, 1);
                });
        } catch (const FbException& e) {
            throw OpenFailure(problemOf(e.getStatus()), messageOf(e.getStatus()));
        }
    }

    // Frees every kept statement; one the server cannot free is let go.
    void freeStatements() {
        for (auto& [sql, p] : prepared) {
            try {
                // A statement the server refuses to free stays owned, so it is not lost.
                finish(p.statement, [&](IStatement* s) { s->free(st()); });
            } catch (const FbException&) {
                // still owned: clear() below releases it
            }
        }
        prepared.clear();
    }

    void close() {
        if (!attachment)
            return;
        try {
            // Order: statements first, then the explicit transaction is rolled back, so
            // uncommitted work is discarded before the detach.
            freeStatements();
            if (transaction)
                finish(transaction, [&](ITransaction* t) { t->rollback(st()); });
            finish(attachment, [&](IAttachment* a) { a->detach(st()); });
        } catch (const FbException&) {
            // The database is gone already; nothing is left to close politely.
            drop();
        }
    }

    Owned<ITransaction> begin() {
        const auto tpb = makeTpb();
        return Owned<ITransaction>(
            attachment->startTransaction(st(), static_cast<unsigned>(tpb.size()), tpb.data()));
    }

    // Runs `work` inside the explicit transaction when one is active, or else
    // in a short one of its own: committed when the work ends, rolled back
    // when it fails.
    template <typename Work> auto withTransaction(Work work) {
        // In an explicit transaction nothing is committed or rolled back here: errors leave it
        // active for the caller to end.
        if (transaction)
            return work(transaction.get());
        Owned<ITransaction> tra = begin();
        try {
            // if constexpr lets one body serve work that returns void and work that returns a
            // value.
            if constexpr (std::is_void_v<decltype(work(tra.get()))>) {
                work(tra.get());
                finish(tra, [&](ITransaction* t) { t->commit(st()); });
            } else {
                auto result = work(tra.get());
                finish(tra, [&](ITransaction* t) { t->commit(st()); });
                return result;
            }
        } catch (...) {
            try {
                finish(tra, [&](ITransaction* t) { t->rollback(st()); });
            } catch (const FbException&) {
                // still owned: released as it leaves scope
            }
            throw;
        }
    }

    Prepared& prepare(std::string_view sql, ITransaction* tra) {
        std::string key(sql);
        // A cached statement is reused in any transaction, not only the one it was first prepared
        // in.
        auto it = prepared.find(key);
        if (it != prepared.end())
            return it->second;
        NamedSql parsed = parseNamedSql(sql);
        const std::string text = platform::utf8ToCp1252(parsed.sql);
        // Length 0 means the text is null-terminated; dialect 1 matches the dialect sent at
        // attach.
        Owned<IStatement> stmt(attachment->prepare(st(), tra, 0, text.c_str(), 1,
                                                   IStatement::PREPARE_PREFETCH_METADATA));
        ++preparedCount;
        // References into an unordered_map survive rehashing, so the returned reference stays
        // valid as later statements are added.
        return prepared.emplace(std::move(key), Prepared{std::move(stmt), std::move(parsed.names)})
            .first->second;
    }

    // Runs the statement in `tra`; fetches rows when it returns any.
    std::int64_t run(std::string_view sql, const Params& params, ITransaction* tra,
                     Result* result) {
        Prepared& p = prepare(sql, tra);
        IStatement* stmt = p.statement.get();
        // Parameters are bound before the statement runs; a text blob parameter is written into
        // tra at this point.
        InputMessage input(st(), attachment.get(), tra, stmt, p.names, params);
        const Owned<IMessageMetadata> outMeta(stmt->getOutputMetadata(st()));
        const unsigned outCount = outMeta->getCount(st());
        // One buffer, reused for every fetched row.
        std::vector<unsigned char> out(outMeta->getMessageLength(st()));
        FieldReader reader(st(), attachment.get(), tra, outMeta.get());
        if (result)
            result->columns = reader.columnNames();
        // Statements with a cursor fetch every row and report 0 affected. Others run once, and
        // output values, when there are any, become a single row.
        if (stmt->getFlags(st()) & IStatement::FLAG_HAS_CURSOR) {
            Owned<IResultSet> rs(
                stmt->openCursor(st(), tra, input.meta(), input.data(), outMeta.get(), 0));
            while (rs->fetchNext(st(), out.data()) == IStatus::RESULT_OK)
                if (result)
                    result->rows.push_back(reader.read(out.data()));
            finish(rs, [&](IResultSet* r) { r->close(st()); });
            return 0;
        }
        stmt->execute(st(), tra, input.meta(), input.data(), outCount ? outMeta.get() : nullptr,
                      outCount ? out.data() : nullptr);
        if (outCount && result)
            result->rows.push_back(reader.read(out.data()));
        // The count of records the statement touched, from the server.
        return static_cast<std::int64_t>(stmt->getAffectedRecords(st()));
    }

    std::int64_t statement(std::string_view sql, const Params& params, Result* result) {
        try {
            ensureOpen();
            return withTransaction(
                [&](ITransaction* tra) { return run(sql, params, tra, result); });
        } catch (const FbException& e) {
            fail(e);
        }
    }
};

Connection::Connection() : d(std::make_unique<Impl>()) {}

Connection::~Connection() {
    // Closing rolls back any explicit transaction still active.
    d->close();
}

void Connection::setSettings(ConnectionSettings settings) {
    // New settings are used at the next attach; an open attachment keeps the old ones.
    d->settings = std::move(settings);
}

const ConnectionSettings& Connection::settings() const {
    return d->settings;
}

bool isLocalLocation(const std::string& database) {
    // "host:path" or "host/port:path"; a path of its own starts with "/"
    // (a colon inside a folder name does not make it a server).
    const auto colon = database.find(':');
    // "/var/db/a.fdb", "a.fdb" and "/d/a:b/x.fdb" count as local; "server:/db/a.fdb" does not.
    return colon == std::string::npos || database.rfind('/', 0) == 0;
}

void Connection::open() {
    if (!d->attachment)
        d->open();
}

void Connection::close() {
    d->close();
}

bool Connection::isOpen() const {
    return d->attachment != nullptr;
}

Result Connection::query(std::string_view sql, const Params& params) {
    Result r;
    // Columns are filled even when no row comes back; the affected count is discarded.
    d->statement(sql, params, &r);
    return r;
}

std::int64_t Connection::execute(std::string_view sql, const Params& params) {
    // Rows from a cursor are fetched but not kept, and 0 is returned for them.
    return d->statement(sql, params, nullptr);
}

void Connection::startTransaction() {
    // Only one explicit transaction at a time; it attaches first when needed.
    if (d->transaction)
        throw platform::Error("Transaction is already active");
    try {
        d->ensureOpen();
        d->transaction = d->begin();
    } catch (const FbException& e) {
        d->fail(e);
    }
}

void Connection::commit() {
    if (!d->transaction)
        throw platform::Error("Transaction is not active");
    try {
        // On success the handle is freed. On failure it stays active here unless the error was a
        // lost connection, so the caller may still roll back.
        finish(d->transaction, [&](ITransaction* t) { t->commit(d->st()); });
    } catch (const FbException& e) {
        d->fail(e);
    }
}

void Connection::rollback() {
    if (!d->transaction)
        throw platform::Error("Transaction is not active");
    try {
        finish(d->transaction, [&](ITransaction* t) { t->rollback(d->st()); });
    } catch (const FbException& e) {
        // A rollback that cannot reach the server still ends the transaction here.
        d->transaction.reset();
        d->fail(e);
    }
}

// Runs unprepared and uncached, with no parameters and no output, inside the explicit transaction
// or a short one of its own.
void Connection::executeDirect(std::string_view sql) {
    try {
        d->ensureOpen();
        d->withTransaction([&](ITransaction* tra) {
            const std::string text = platform::utf8ToCp1252(sql);
            d->attachment->execute(d->st(), tra, 0, text.c_str(), 1, nullptr, nullptr, nullptr,
                                   nullptr);
        });
    } catch (const FbException& e) {
        d->fail(e);
    }
}

bool Connection::inTransaction() const {
    return d->transaction != nullptr;
}

std::vector<std::string> Connection::tableNames() {
    // User tables only (system flag 0 or NULL), sorted, with the CHAR padding trimmed from each
    // name.
    const Result r = query("select rdb$relation_name from rdb$relations "
                           "where coalesce(rdb$system_flag, 0) = 0 order by rdb$relation_name");
    std::vector<std::string> names;
    names.reserve(r.rows.size());
    for (const auto& row : r.rows)
        names.push_back(rtrim(row[0].toText()));
    return names;
}

DatabaseInfo Connection::databaseInfo() {
    static const unsigned char items[] = {isc_info_firebird_version, isc_info_page_size,
                                          isc_info_ods_version,      isc_info_ods_minor_version,
                                          isc_info_allocation,       isc_info_oldest_transaction,
                                          isc_info_oldest_active,    isc_info_oldest_snapshot,
                                          isc_info_next_transaction, isc_info_end};
    // Zeroed, so the parse below never reads uninitialised bytes.
    unsigned char buffer[1024] = {};
    try {
        d->ensureOpen();
        d->attachment->getInfo(d->st(), sizeof items, items, sizeof buffer, buffer);
    } catch (const FbException& e) {
        d->fail(e);
    }
    // Each answer: its item, a two-byte little-endian length, the value.
    const auto number = [](const unsigned char* p, unsigned length) {
        // Little-endian: the bytes 00 20 with length 2 give 0x2000 = 8192.
        std::int64_t v = 0;
        for (unsigned i = length; i > 0; --i)
            v = (v << 8) | p[i - 1];
        return v;
    };
    DatabaseInfo info;
    const unsigned char* p = buffer;
    const unsigned char* end = buffer + sizeof buffer;
    // Stops at isc_info_end or isc_info_truncated, or when a length field or value would run past
    // the buffer.
    while (p + 3 <= end && *p != isc_info_end && *p != isc_info_truncated) {
        const unsigned char item = p[0];
        const auto length = static_cast<unsigned>(number(p + 1, 2));
        const unsigned char* value = p + 3;
        if (value + length > end)
            break;
        switch (item) {
        case isc_info_firebird_version:
            // A count of texts, each a length byte and the text; the first
            // is the engine's own.
            if (length >= 2 && value[0] > 0 && 2u + value[1] <= length)
                info.engineVersion.assign(reinterpret_cast<const char*>(value + 2), value[1]);
            break;
        case isc_info_page_size:
            info.pageSize = number(value, length);
            break;
        case isc_info_ods_version:
            info.odsMajor = number(value, length);
            break;
        case isc_info_ods_minor_version:
            info.odsMinor = number(value, length);
            break;
        case isc_info_allocation:
            info.allocatedPages = number(value, length);
            break;
        case isc_info_oldest_transaction:
            info.oldestTransaction = number(value, length);
            break;
        case isc_info_oldest_active:
            info.oldestActive = number(value, length);
            break;
        case isc_info_oldest_snapshot:
            info.oldestSnapshot = number(value, length);
            break;
        case isc_info_next_transaction:
            info.nextTransaction = number(value, length);
            break;
        default:
            break;
        }
        p = value + length;
    }
    return info;
}

std::string clientVersion() {
    const unsigned v = master()->getUtilInterface()->getClientVersion();
    // Major version in the high byte, minor in the low byte: 0x0305 gives "3.5".
    return std::to_string(v >> 8) + "." + std::to_string(v & 0xff);
}

void Connection::releaseStatements() {
    // preparedCount is left as it was.
    d->freeStatements();
}

int Connection::preparedCount() const {
    return d->preparedCount;
}

void Connection::createDatabase(const std::string& path, const std::string& user,
                                const std::string& password, int dialect) {
    // Independent of this Connection's attachment and settings. The user and password go as given,
    // without conversion. The new database has 8192-byte pages and WIN1252 as its default
    // character set, and is detached at once. A failure comes back as platform::Error, not
    // OpenFailure.
    StatusHolder status;
    ThrowStatusWrapper* st = &status.wrapper;
    try {
        Owned<IAttachment> att =
            attach(st, Attach::Create, path, user, password, [&](IXpbBuilder* dpb) {
                dpb->insertInt(st, isc_dpb_sql_dialect, dialect);
                dpb->insertInt(st, isc_dpb_page_size, 8192);
                dpb->insertString(st, isc_dpb_set_db_charset, "WIN1252");
            });
        finish(att, [&](IAttachment* a) { a->detach(st); });
    } catch (const FbException& e) {
        throw platform::Error(messageOf(e.getStatus()));
    }
}

} // namespace db
