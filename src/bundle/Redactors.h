#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bundle {

// How many values each redactor masked in each file of a bundle; never the
// values themselves.
class MaskReport {
public:
    void add(const std::string& file, const std::string& redactor, int count);
    int count(const std::string& file, const std::string& redactor) const;
    int total(const std::string& file) const;
    int total() const;
    // mascaramento.txt: per file, one line per redactor that masked anything.
    std::string text(const std::vector<std::string>& files) const;

private:
    std::map<std::string, std::map<std::string, int>> counts_;
};

// The one list of redactors every file of a bundle goes through. Some know
// the shape of a secret (a credential key's value, the user and password of
// a URL, an Authorization header, ISC_PASSWORD, a password hash); others
// know a secret's value, read from the settings, and mask it wherever it
// appears, in UTF-8, in Windows-1252, quoted for JSON or CSV, and as the
// base64 of "user:password" that Basic authentication sends. A known value
// of fewer than 4 characters would match ordinary words, so it is masked
// only where it is a whole field value.
class Redactors {
public:
    Redactors();
    ~Redactors();
    Redactors(const Redactors&) = delete;
    Redactors& operator=(const Redactors&) = delete;

    // A secret known by its value, reported under `name`; `user`, when
    // given, is the user name it goes with (for the base64 form).
    void addSecret(const std::string& name, const std::string& value, const std::string& user = {});
    // The operator's login name: replaced by "<usuário>" where it appears.
    void addUserName(const std::string& name);

    // `text` (UTF-8 or Windows-1252 bytes) with every secret masked, counted
    // in `report` under `file`.
    std::string apply(const std::string& file, const std::string& text, MaskReport& report) const;

    // The redactors' names, as the report uses them.
    std::vector<std::string> names() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The mask put in place of a value.
inline constexpr const char* kMask = "***";
inline constexpr const char* kUserMask = "<usuário>";

} // namespace bundle
