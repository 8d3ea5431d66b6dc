#include "bundle/Redactors.h"

#include "platform/Cp1252.h"
#include "platform/Text.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <set>

namespace bundle {

void MaskReport::add(const std::string& file, const std::string& redactor, int count) {
    if (count > 0)
        counts_[file][redactor] += count;
}

int MaskReport::count(const std::string& file, const std::string& redactor) const {
    const auto f = counts_.find(file);
    if (f == counts_.end())
        return 0;
    const auto r = f->second.find(redactor);
    return r == f->second.end() ? 0 : r->second;
}

int MaskReport::total(const std::string& file) const {
    const auto f = counts_.find(file);
    int sum = 0;
    if (f != counts_.end())
        for (const auto& [name, n] : f->second)
            sum += n;
    return sum;
}

int MaskReport::total() const {
    int sum = 0;
    for (const auto& [file, redactors] : counts_)
        sum += total(file);
    return sum;
}

std::string MaskReport::text(const std::vector<std::string>& files) const {
    std::string out = "Valores mascarados por arquivo e por regra (os valores nunca são "
                      "gravados).\n";
    for (const std::string& file : files) {
        out += "\n" + file + "\n";
        const auto f = counts_.find(file);
        if (f == counts_.end()) {
            out += "  nada mascarado\n";
            continue;
        }
        for (const auto& [name, n] : f->second)
            out += "  " + name + ": " + std::to_string(n) + "\n";
    }
    out += "\nTotal: " + std::to_string(total()) + "\n";
    return out;
}

namespace {

// Every file is worked on as Latin-1, one character per byte, so that a
// log in Windows-1252 and a JSON file in UTF-8 go through the same
// expressions and come out byte for byte, but for what was masked.
QString bytesView(const std::string& bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string bytesOf(const QString& view) {
    const QByteArray b = view.toLatin1();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// A redactor that knows a secret by its shape: every group named v, w or x
// that matched is replaced by the mask (the rest of the match stays).
struct Shape {
    std::string name;
    QRegularExpression pattern;
    QString mask;
};

// Shapes, in the order they run. Each value pattern stops at a quote, a
// blank or a separator, so a masked line keeps its layout.
std::vector<Shape> shapes() {
    const auto re = [](const char* pattern, bool caseless = true) {
        QRegularExpression::PatternOptions o = QRegularExpression::MultilineOption;
        if (caseless)
            o |= QRegularExpression::CaseInsensitiveOption;
        return QRegularExpression(QString::fromLatin1(pattern), o);
    };
    const QString mask = QString::fromLatin1(kMask);
    const char* const keyWords = "(?:senha|password|passwd|passwort|pwd|secret|segredo|token|"
                                 "api[_-]?key|client[_-]?secret)";
    const std::string key = std::string("(?<![A-Za-z0-9_.-])[A-Za-z0-9_.-]*") + keyWords +
                            "[A-Za-z0-9_.-]*[\"']?[ \\t]*[=:][ \\t]*"
                            "(?:\"(?<v>[^\"\\r\\n]*)\"|'(?<w>[^'\\r\\n]*)'|"
                            "(?<x>[^\\r\\n,;&\"'<>{}\\\\]*[^\\s,;&\"'<>{}\\\\]))";
    const std::string xmlKey = std::string("<(?<t>[A-Za-z0-9_:.-]*") + keyWords +
                               "[A-Za-z0-9_.-]*)(?:\\s[^>]*)?>(?<v>[^<]+)</\\k<t>>";
    return {
        {"credencial do Caminho.ini",
         re("^[ \\t]*(?:USUARIO|SENHA)[ \\t]*=[ \\t]*(?<v>[^\\r\\n]*[^\\s])"), mask},
        {"URL com usuário:senha@",
         re("\\b[a-z][a-z0-9+.-]*://(?<v>[^\\s/:@\"'<>\\\\]*:[^\\s/@\"'<>\\\\]*)@"),
         QStringLiteral("***:***")},
        {"cabeçalho Authorization",
         re("\\b(?:proxy-)?authorization[ \\t]*[:=][ \\t]*"
            "(?:(?:basic|bearer|digest|negotiate|ntlm|token)[ \\t]+)?(?<v>[^\\r\\n\"\\\\]*"
            "[^\\s\"\\\\])"),
         mask},
        {"ISC_PASSWORD",
         re("\\bISC_PASSWORD[ \\t]*[=:][ \\t]*(?:\"(?<v>[^\"\\r\\n]*)\"|'(?<w>[^'\\r\\n]*)'|"
            "(?<x>[^\\s;,\"']+))"),
         mask},
        {"hash de senha",
         re("(?<v>\\$(?:2[abxy]?\\$\\d\\d\\$[./A-Za-z0-9]{53}|"
            "[56]\\$(?:rounds=\\d+\\$)?[./A-Za-z0-9]{1,16}\\$[./A-Za-z0-9]{43,86}|"
            "y\\$[./A-Za-z0-9]+\\$[./A-Za-z0-9]+\\$[./A-Za-z0-9]{43}))",
            false),
         mask},
        {"chave de credencial", re(key.c_str()), mask},
        {"chave de credencial", re(xmlKey.c_str()), mask},
    };
}

// Replaces the groups v, w and x of every match; returns how many values
// were masked. A value that is already the mask is left and not counted.
int applyShape(QString& text, const Shape& shape) {
    static const QString groups[] = {QStringLiteral("v"), QStringLiteral("w"), QStringLiteral("x")};
    QString out;
    qsizetype done = 0;
    int count = 0;
    auto it = shape.pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        for (const QString& g : groups) {
            const qsizetype start = m.capturedStart(g);
            if (start < 0)
                continue;
            const qsizetype length = m.capturedLength(g);
            const QStringView value = QStringView(text).mid(start, length);
            // Masked already, by a known value or an earlier shape.
            if (length == 0 || value == shape.mask || value.startsWith(QLatin1String(kMask)))
                continue;
            if (out.isEmpty())
                out.reserve(text.size());
            out += QStringView(text).mid(done, start - done);
            out += shape.mask;
            done = start + length;
            ++count;
        }
    }
    if (count > 0) {
        out += QStringView(text).mid(done);
        text = std::move(out);
    }
    return count;
}

// One written form of a known secret.
struct Form {
    QString bytes; // as a Latin-1 view
    bool anywhere; // else only as a whole field value
};

struct Known {
    std::string name;
    std::vector<Form> forms;
    QString mask;
};

// Where a field value starts and ends, for short secrets.
bool fieldStart(const QString& text, qsizetype at) {
    if (at == 0)
        return true;
    const char16_t c = text.at(at - 1).unicode();
    return c == '=' || c == ':' || c == ',' || c == ';' || c == '\t' || c == '"' || c == '\'' ||
           c == '\n' || c == '\r';
}

bool fieldEnd(const QString& text, qsizetype at) {
    if (at >= text.size())
        return true;
    const char16_t c = text.at(at).unicode();
    return c == ',' || c == ';' || c == '\t' || c == '"' || c == '\'' || c == '\n' || c == '\r';
}

int applyForm(QString& text, const Form& form, const QString& mask) {
    if (form.bytes.isEmpty())
        return 0;
    QString out;
    qsizetype done = 0;
    int count = 0;
    for (qsizetype at = text.indexOf(form.bytes); at >= 0;
         at = text.indexOf(form.bytes, at + form.bytes.size())) {
        if (!form.anywhere && !(fieldStart(text, at) && fieldEnd(text, at + form.bytes.size())))
            continue;
        if (out.isEmpty())
            out.reserve(text.size());
        out += QStringView(text).mid(done, at - done);
        out += mask;
        done = at + form.bytes.size();
        ++count;
    }
    if (count > 0) {
        out += QStringView(text).mid(done);
        text = std::move(out);
    }
    return count;
}

QString latin1(const std::string& bytes) {
    return bytesView(bytes);
}

// The written forms of `value`, each as bytes.
std::set<std::string> writtenForms(const std::string& value) {
    std::set<std::string> forms{value, platform::utf8ToCp1252(value)};
    for (const std::string& v : std::set<std::string>(forms)) {
        std::string json = platform::jsonString(v);
        forms.insert(json.substr(1, json.size() - 2));
        std::string csv;
        for (char c : v)
            csv += c == '"' ? std::string("\"\"") : std::string(1, c);
        forms.insert(csv);
    }
    return forms;
}

} // namespace

struct Redactors::Impl {
    std::vector<Shape> shapes = bundle::shapes();
    std::vector<Known> known;
};

Redactors::Redactors() : d(std::make_unique<Impl>()) {}
Redactors::~Redactors() = default;

void Redactors::addSecret(const std::string& name, const std::string& value,
                          const std::string& user) {
    if (platform::trim(value).empty() || value == kMask)
        return;
    Known k{name, {}, QString::fromLatin1(kMask)};
    // Shorter than 4 characters, a value is too likely an ordinary word.
    const bool anywhere =
        QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())).size() >= 4;
    for (const std::string& f : writtenForms(value))
        k.forms.push_back({latin1(f), anywhere});
    if (!user.empty()) {
        for (const std::string& pair :
             {user + ":" + value, platform::utf8ToCp1252(user + ":" + value)}) {
            const QByteArray b64 = QByteArray::fromStdString(pair).toBase64();
            k.forms.push_back({QString::fromLatin1(b64), true});
        }
    }
    d->known.push_back(std::move(k));
}

void Redactors::addUserName(const std::string& name) {
    if (platform::trim(name).empty())
        return;
    Known k{"nome do usuário", {}, latin1(kUserMask)};
    const bool anywhere = name.size() >= 4;
    for (const std::string& f : writtenForms(name))
        k.forms.push_back({latin1(f), anywhere});
    d->known.push_back(std::move(k));
}

std::string Redactors::apply(const std::string& file, const std::string& text,
                             MaskReport& report) const {
    QString view = bytesView(text);
    // Known values first: a shape may stop short of a value that holds a
    // blank or a separator, and what it left would no longer match whole.
    // Longest first, so a secret that holds another is masked whole.
    std::vector<std::pair<const Form*, const Known*>> forms;
    for (const Known& k : d->known)
        for (const Form& f : k.forms)
            forms.emplace_back(&f, &k);
    std::stable_sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) {
        return a.first->bytes.size() > b.first->bytes.size();
    });
    for (const auto& [form, k] : forms)
        report.add(file, k->name, applyForm(view, *form, k->mask));
    for (const Shape& s : d->shapes)
        report.add(file, s.name, applyShape(view, s));
    return bytesOf(view);
}

std::vector<std::string> Redactors::names() const {
    std::vector<std::string> out;
    for (const Shape& s : d->shapes)
        if (std::find(out.begin(), out.end(), s.name) == out.end())
            out.push_back(s.name);
    for (const Known& k : d->known)
        if (std::find(out.begin(), out.end(), k.name) == out.end())
            out.push_back(k.name);
    return out;
}

} // namespace bundle
