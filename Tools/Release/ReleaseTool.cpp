/*
 * Makes signing keys, lays out a release as a static site and checks such a site against a trust
 * file. Run picks the command from a table, parses its options and returns 0 when done, 1 when the
 * command refuses or fails, and 2 for wrong usage. Commands stop by throwing Refusal, which Run
 * prints as one line. Keygen's private key goes into Publish and its trust file into Verify.
 * Publish and Verify each spell out the paths of the version answer and the code folder, so the
 * two must be changed together.
 */
#include "Tools/Release/ReleaseTool.h"

#include "Engine/Util/Crypto.h"
#include "Engine/Util/Text.h"
#include "Scripts/AOT/Boot/HotUpdateCodeLoader.h"
#include "Scripts/AOT/Boot/Internal/HotUpdateCodeLoaderRules.h"
#include "Scripts/AOT/Boot/ReleaseFiles.h"
#include "Scripts/AOT/Version/ReleaseEnvelope.h"
#include "Scripts/AOT/Version/ReleaseTrust.h"
#include "Scripts/AOT/Version/VelmoVersionInfo.h"
#include "Scripts/AOT/Version/VelmoVersionManifest.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>

namespace Velmo::Tools {

namespace {

namespace fs = std::filesystem;
using AOT::ReleaseEnvelope;
using AOT::ReleaseTrust;
using AOT::VelmoVersionInfo;
using AOT::VelmoVersionManifest;

constexpr const char* MainUsage =
    "usage: velmo-release <command> [options]\n"
    "\n"
    "commands:\n"
    "  keygen   make a new Ed25519 signing key and the trust-file entry a package holds\n"
    "  publish  lay out a release as a static site: the version answer and the release's code\n"
    "  verify   check a laid-out site the way the player will\n"
    "\n"
    "velmo-release <command> --help shows the command's options.\n";

constexpr const char* KeygenUsage =
    "usage: velmo-release keygen --out DIR\n"
    "\n"
    "Writes DIR/release-private-key.pem (readable by its owner only; keep it out of the repository\n"
    "and the package) and DIR/release-keys.json (the package's trust file with the new key).\n"
    "Refuses to overwrite either file. Prints the key id and both paths.\n";

constexpr const char* PublishUsage =
    "usage: velmo-release publish --site DIR --assembly FILE [--aot-meta FILE]...\n"
    "                             --app-version X.Y.Z --code-version N [--res-version N] --platform WORD\n"
    "                             [--channel ID] [--remote-catalog URL] [--package-url URL]\n"
    "                             [--package-app-version X.Y.Z] [--min-app-version X.Y.Z] [--force-update]\n"
    "                             [--key FILE] [--player-shell X.Y.Z]\n"
    "\n"
    "Lays out DIR/api/v1/version (the version answer, signed with --key) and the release's code under\n"
    "DIR/cdn/<platform>/<app version>.<res>.<code>/code/. --aot-meta files are loaded in the order given.\n"
    "Every file goes through a temporary file and a rename; the version answer is written last.\n"
    "Prints the release, the files with their SHA-256, and what a player on --player-shell (default:\n"
    "the release's shell) does with it.\n";

constexpr const char* VerifyUsage =
    "usage: velmo-release verify --site DIR --trust FILE\n"
    "\n"
    "Checks DIR as the player with the trust file FILE will: the version answer's signature, the\n"
    "manifest, and every file of the release against its hash. Prints \"ok\" lines or the fault.\n";

// A refusal: one line on standard error, exit status 1.
struct Refusal {
    // Refusal does not derive from std::exception, so a handler for that type lets it pass; Run
    // catches it separately.
    std::string text;
};

// --name value options, flags without a value, and repeatable options, as given.
class Options {
public:
    // args[0] is the command name, so reading starts at 1. A flag stands alone, while a valued or
    // repeated option takes the next word whatever it looks like: in "--out --help" the second
    // word is the folder name, not a request for help.
    bool Parse(const std::vector<std::string>& args, const std::set<std::string>& valued,
               const std::set<std::string>& flags, const std::set<std::string>& repeated, std::string& error) {
        for (std::size_t i = 1; i < args.size(); ++i) {
            const std::string& arg = args[i];
            // Parsing goes on after --help, so an unknown option later in the line is still
            // reported as an error instead of the help being shown.
            if (arg == "--help" || arg == "-h") {
                help = true;
                continue;
            }
            if (flags.count(arg)) {
                _flags.insert(arg);
                continue;
            }
            if (!valued.count(arg) && !repeated.count(arg)) {
                error = "unknown option " + arg;
                return false;
            }
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return false;
            }
            const std::string& value = args[++i];
            // A repeatable option appends and so keeps the order given, which for --aot-meta is
            // the load order. For the others, emplace returns false on a second use and keeps the
            // first value, which is how a duplicate is noticed.
            if (repeated.count(arg)) {
                _lists[arg].push_back(value);
            } else if (!_values.emplace(arg, value).second) {
                error = arg + " is given twice";
                return false;
            }
        }
        return true;
    }

    std::optional<std::string> Value(const std::string& name) const {
        const auto it = _values.find(name);
        return it == _values.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    std::string Required(const std::string& name) const {
        const auto value = Value(name);
        // An empty value, as in --site "", counts as missing. Value alone lets it through, so
        // optional settings have to deal with empty text themselves.
        if (!value || value->empty()) throw Refusal{name + " is required"};
        return *value;
    }
    bool Flag(const std::string& name) const { return _flags.count(name) != 0; }
    std::vector<std::string> List(const std::string& name) const {
        const auto it = _lists.find(name);
        return it == _lists.end() ? std::vector<std::string>{} : it->second;
    }

    bool help = false;

private:
    std::map<std::string, std::string> _values;
    std::map<std::string, std::vector<std::string>> _lists;
    std::set<std::string> _flags;
};

std::string ReadFileOrRefuse(const std::string& path, const std::string& what) {
    std::error_code ec;
    // With ec the test returns false instead of throwing, so a folder, or a path whose status
    // cannot be read, is also reported as not found.
    if (!fs::is_regular_file(path, ec)) throw Refusal{what + " not found: " + path};
    std::string bytes;
    std::string error;
    if (!AOT::Internal::TryReadAllBytes(path, bytes, error)) throw Refusal{what + " cannot be read: " + error};
    return bytes;
}

// Through a sibling temporary file and a rename, so a reader never sees half a file.
void WriteFileOrRefuse(const fs::path& path, std::string_view bytes) {
    std::error_code ec;
    // The return value is ignored because it is false for a folder that already exists; ec tells
    // whether creation failed.
    fs::create_directories(path.parent_path(), ec);
    std::string error;
    if (ec) throw Refusal{"cannot create " + path.parent_path().string() + ": " + ec.message()};
    if (!AOT::Internal::TryReplaceAllBytes(path.string(), bytes, error)) throw Refusal{error};
}

// The player compares the shell version as text with its own canonical form, so only that form
// of a version can ever match.
std::string CanonicalAppVersionOrRefuse(const std::string& option, const std::string& text) {
    std::int32_t major = 0, minor = 0, patch = 0;
    if (!VelmoVersionInfo::TryParseAppVersion(text, major, minor, patch))
        throw Refusal{option + " is not a shell version (three numbers joined by points): " + text};
    // The text is rebuilt from the parsed numbers and any difference is refused. For example, "
    // 1.4.0" parses because white space is trimmed, but it is not "1.4.0" and would never equal
    // the player's form.
    const std::string canonical = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (canonical != text) throw Refusal{option + " must be written " + canonical + ", as the player writes it: " + text};
    return canonical;
}

std::int32_t NumberOrRefuse(const std::string& option, const std::string& text) {
    std::int32_t value = 0;
    // from_chars stops at the first character that does not fit, so end must reach the end of the
    // text: "12a" yields 12 but is refused. "007" fails on its leading zero while "0" alone
    // passes, and 2147483648 is reported through ec as out of range.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0 ||
        (text.size() > 1 && text[0] == '0'))
        throw Refusal{option + " is not a version number from 0 to 2147483647: " + text};
    return value;
}

std::string PlatformOrRefuse(const std::string& text) {
    // The word becomes a folder name under cdn and the tail of fullVersion. VelmoVersionInfo
    // stores the platform in lower case, so a folder made with capitals would not match the path
    // built from the parsed version. Empty text passes the loop; the caller excludes it through
    // Required.
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            throw Refusal{"--platform must be lower-case letters and digits: " + text};
    return text;
}

std::string UrlOrRefuse(const std::string& option, const std::optional<std::string>& text) {
    // An option that was not given leaves the manifest field empty, meaning no such address. One
    // given with an empty value fails the prefix test and is refused.
    if (!text) return "";
    if (!Engine::Text::StartsWith(*text, "http://") && !Engine::Text::StartsWith(*text, "https://"))
        throw Refusal{option + " must be an http:// or https:// address: " + *text};
    return *text;
}

// Both paths are made absolute and resolved through links and "..", then compared component by
// component; path is inside when folder's components run out first. Comparing components rather
// than text keeps /site-keys/k.pem from counting as inside /site. weakly_canonical also accepts a
// folder that does not exist yet, as on a first publish.
bool IsInside(const fs::path& path, const fs::path& folder) {
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(fs::absolute(path), ec);
    const fs::path b = fs::weakly_canonical(fs::absolute(folder), ec);
    auto [ai, bi] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return bi == b.end();
}

// What the boot flow does with the release on a device with this shell, by the manifest's own rules.
std::string PlayerOutlook(const VelmoVersionManifest& manifest, const VelmoVersionInfo& release,
                          const std::string& shell) {
    const std::string package =
        manifest.packageUrl.empty() ? "no full package is offered" : "full package at " + manifest.packageUrl;
    // The order of the tests matters: a forced package overrides everything, then comes the exact
    // shell match, and only the rest is split into older and newer. For a release on 1.4.0 with no
    // minimum and no force, shell 1.4.0 runs the new code, 1.3.0 stops and 1.5.0 keeps its
    // packaged code.
    if (manifest.RequiresForceFullPackage(shell)) return "must install a full package; " + package;
    if (manifest.CanApplyHotUpdate(shell)) {
        std::string text = "runs code " + std::to_string(release.CodeVersion) +
                           " (downloaded by a device on an older code version, from its cache otherwise)";
        text += Engine::Text::IsBlank(manifest.res.remoteCatalogUrl)
                    ? "; packaged content"
                    : "; content " + std::to_string(release.ResVersion) + " from " + manifest.res.remoteCatalogUrl;
        return text;
    }
    // CompareAppVersion throws on a malformed version, so both must be valid by now; Publish has
    // already put them in canonical form.
    if (VelmoVersionInfo::CompareAppVersion(shell, manifest.appVersion) < 0)
        return "stops: its shell is older than the release's " + manifest.appVersion + "; " + package;
    return "runs its packaged code: the release is for shell " + manifest.appVersion;
}

int Keygen(const Options& options, std::ostream& out) {
    const fs::path dir = options.Required("--out");
    const fs::path privatePath = dir / ReleaseTool::PrivateKeyFileName;
    const fs::path publicPath = dir / std::string(ReleaseTrust::FileName);
    std::error_code ec;
    // Both paths are tested before anything is created, so a leftover trust file stops the run
    // before a private key that does not belong to it is written beside it.
    for (const fs::path& path : {privatePath, publicPath})
        if (fs::exists(path, ec)) throw Refusal{"refusing to overwrite " + path.string()};
    // A folder made here holds the private key, so only its owner may look into it.
    if (fs::create_directories(dir, ec)) fs::permissions(dir, fs::perms::owner_all, ec);
    // One check covers both the creation and the change of mode. A folder that was already there
    // keeps its mode, because create_directories then returns false.
    if (ec) throw Refusal{"cannot create " + dir.string() + ": " + ec.message()};

    const Engine::Crypto::Ed25519KeyPair pair = Engine::Crypto::Ed25519Generate();
    // Created readable by its owner only: the temporary file already has the final mode.
    const mode_t previous = ::umask(077);
    // The umask belongs to the whole process, so it has to be restored on success and on failure
    // alike; otherwise it would go on restricting files created later, the trust file among them.
    try {
        WriteFileOrRefuse(privatePath, pair.privateKeyPem);
    } catch (...) {
        ::umask(previous);
        throw;
    }
    ::umask(previous);
    fs::permissions(privatePath, fs::perms::owner_read | fs::perms::owner_write, ec);

    ReleaseTrust trust;
    // Publish derives the key id from the private key in the same way, so signatures made with
    // this key name exactly this entry.
    trust.keys.push_back({ReleaseTrust::KeyIdOf(pair.publicKey), pair.publicKey});
    WriteFileOrRefuse(publicPath, trust.ToJson());
    out << "keyid: " << trust.keys[0].keyid << "\n"
        << "private key: " << privatePath.string() << "\n"
        << "trust file: " << publicPath.string() << "\n";
    return 0;
}

// Works in three stages: read and check every input, build the manifest and its signature in
// memory, then write. A refusal in the first two stages therefore leaves the site untouched.
int Publish(const Options& options, std::ostream& out) {
    const fs::path site = options.Required("--site");
    const std::string assembly = ReadFileOrRefuse(options.Required("--assembly"), "assembly");
    if (assembly.empty()) throw Refusal{"assembly is empty: " + options.Required("--assembly")};

    VelmoVersionManifest manifest;
    manifest.appVersion = CanonicalAppVersionOrRefuse("--app-version", options.Required("--app-version"));
    manifest.codeVersion = NumberOrRefuse("--code-version", options.Required("--code-version"));
    manifest.resVersion = NumberOrRefuse("--res-version", options.Value("--res-version").value_or("0"));
    manifest.platform = PlatformOrRefuse(options.Required("--platform"));
    manifest.channel = options.Value("--channel").value_or("");
    manifest.res.remoteCatalogUrl = UrlOrRefuse("--remote-catalog", options.Value("--remote-catalog"));
    manifest.packageUrl = UrlOrRefuse("--package-url", options.Value("--package-url"));
    if (const auto v = options.Value("--package-app-version"))
        manifest.packageAppVersion = CanonicalAppVersionOrRefuse("--package-app-version", *v);
    if (const auto v = options.Value("--min-app-version"))
        manifest.minAppVersion = CanonicalAppVersionOrRefuse("--min-app-version", *v);
    manifest.forceUpdate = options.Flag("--force-update");
    const std::string shell =
        CanonicalAppVersionOrRefuse("--player-shell", options.Value("--player-shell").value_or(manifest.appVersion));

    // The folder name and fullVersion both come from this one value. App version 1.4.0, content
    // 12, code 7 and win64 give the folder 1.4.0.12.7 and the fullVersion 1.4.0.12.7_win64. The
    // parse result needs no test because appVersion was checked above.
    VelmoVersionInfo release;
    VelmoVersionInfo::TryParseAppVersion(manifest.appVersion, release.AppMajor, release.AppMinor, release.AppPatch);
    release.ResVersion = manifest.resVersion;
    release.CodeVersion = manifest.codeVersion;
    release.Platform = manifest.platform;
    manifest.fullVersion = release.FullVersion();

    // The metadata files, read and named before anything is written.
    std::vector<std::pair<std::string, std::string>> metadata;
    std::set<std::string> names;
    for (const std::string& path : options.List("--aot-meta")) {
        const std::string name = fs::path(path).filename().string();
        if (!AOT::Internal::IsPlainPathComponent(name)) throw Refusal{"metadata file name is not usable: " + path};
        // Metadata files lose their source folder and land side by side in AOT, so a/x.dll and
        // b/x.dll would overwrite each other.
        if (!names.insert(name).second) throw Refusal{"two metadata files are named " + name};
        metadata.emplace_back(name, ReadFileOrRefuse(path, "metadata file"));
    }
    std::optional<std::string> key;
    if (const auto keyPath = options.Value("--key")) {
        if (IsInside(*keyPath, site)) throw Refusal{"the private key lies inside the site, which would publish it: " + *keyPath};
        key = ReadFileOrRefuse(*keyPath, "key");
    }

    manifest.code.dlls = {std::string(AOT::HotUpdateCodeLoader::HotUpdateDllFileName)};
    manifest.code.hash = Engine::Crypto::Sha256Hex(assembly);
    // Engaged even without metadata files, so the answer then carries an empty list rather than no
    // list. The loop appends to both lists together, which keeps each hash at the index of its
    // file name.
    manifest.code.aotMetaSha256.emplace();
    for (const auto& [name, bytes] : metadata) {
        manifest.code.aotMeta.push_back(name);
        manifest.code.aotMetaSha256->push_back(Engine::Crypto::Sha256Hex(bytes));
    }
    // Serialized once. Unsigned, this text is the answer itself; signed, it becomes the payload
    // byte for byte, so the text that Verify parses is the very text that was signed.
    const std::string answerText = manifest.ToJson(true);

    std::string answer = answerText;
    std::string signer;
    if (key) {
        std::string publicKey;
        // The public half is derived from the private key, so the signer's key id needs no option
        // of its own and cannot disagree with the key.
        if (!Engine::Crypto::Ed25519PublicKeyOf(*key, publicKey)) throw Refusal{"--key is not an Ed25519 private key"};
        ReleaseEnvelope envelope;
        envelope.payloadType = std::string(ReleaseEnvelope::ManifestPayloadType);
        envelope.payload = answerText;
        signer = ReleaseTrust::KeyIdOf(publicKey);
        std::string error;
        if (!envelope.TryAddSignature(signer, *key, error)) throw Refusal{"--key: " + error};
        answer = envelope.ToJson();
    }

    // The code first and the answer last: a player asking meanwhile is told of files already there.
    const fs::path codeRelative = fs::path("cdn") / release.Platform / release.BuildFolderName() / "code";
    const std::string dllName(AOT::HotUpdateCodeLoader::HotUpdateDllFileName);
    // The views point into metadata and assembly, which must stay alive and unchanged until the
    // hashes are printed below.
    std::vector<std::pair<fs::path, std::string_view>> files;
    for (const auto& [name, bytes] : metadata) files.emplace_back(codeRelative / "AOT" / name, bytes);
    files.emplace_back(codeRelative / dllName, assembly);
    for (const auto& [relative, bytes] : files) WriteFileOrRefuse(site / relative, bytes);
    const fs::path answerRelative = fs::path("api") / "v1" / "version";
    WriteFileOrRefuse(site / answerRelative, answer);

    out << "release: " << release.FullVersion() << "\n"
        << "answer: " << answerRelative.generic_string() << (key ? " signed by " + signer : std::string(" unsigned"))
        << "\n";
    for (const auto& [relative, bytes] : files)
        out << "file: " << relative.generic_string() << " " << Engine::Crypto::Sha256Hex(bytes) << "\n";
    out << "player " << shell << ": " << PlayerOutlook(manifest, release, shell) << "\n";
    return 0;
}

// Stops at the first fault, and the order counts: the signature is checked before the payload is
// parsed, and the platform is checked before it becomes part of a path.
int Verify(const Options& options, std::ostream& out) {
    const fs::path site = options.Required("--site");
    ReleaseTrust trust;
    std::string error;
    if (!ReleaseTrust::TryParse(ReadFileOrRefuse(options.Required("--trust"), "trust file"), trust, error))
        throw Refusal{"trust file is unusable: " + error};
    const std::string answer = ReadFileOrRefuse((site / "api" / "v1" / "version").string(), "version answer");
    // This is the answer Publish writes without --key. It is told apart here so that the message
    // says so, instead of naming a missing envelope member.
    if (!ReleaseEnvelope::LooksLikeEnvelope(answer)) throw Refusal{"the version answer is not signed"};
    ReleaseEnvelope envelope;
    std::string keyid;
    // TryVerify runs only if the envelope was read, so error comes from whichever of the two steps
    // failed.
    if (!ReleaseEnvelope::TryRead(answer, envelope, error) || !trust.TryVerify(envelope, keyid, error))
        throw Refusal{"the version answer's signature: " + error};

    VelmoVersionManifest manifest;
    try {
        manifest = VelmoVersionManifest::FromJson(envelope.payload);
    } catch (const std::exception& e) {
        throw Refusal{std::string("the signed manifest does not parse: ") + e.what()};
    }
    VelmoVersionInfo release;
    if (!manifest.TryGetVersionInfo(release)) throw Refusal{"the signed manifest names no valid version"};
    // When the version comes from the manifest's separate members, the platform has merely been
    // lower-cased. A value such as "a/b" would otherwise change which folder is checked.
    if (!AOT::Internal::IsPlainPathComponent(release.Platform))
        throw Refusal{"the platform is not one plain path component: " + release.Platform};
    if (!Engine::Text::IsBlank(manifest.cdnBase))
        throw Refusal{"cdnBase is set, so players fetch the code elsewhere: " + manifest.cdnBase};
    const auto& dlls = manifest.code.dlls;
    // none_of is true for an empty list, so a manifest that names no assembly at all is refused
    // too. Case is ignored in the comparison.
    if (std::none_of(dlls.begin(), dlls.end(), [](const std::string& dll) {
            return Engine::Text::EqualsIgnoreCase(dll, AOT::HotUpdateCodeLoader::HotUpdateDllFileName);
        }))
        throw Refusal{"code.dlls does not name Velmo.HotUpdate.dll"};
    // The signature covers only the manifest, so a file is bound to it through its hash alone.
    // Only the presence of the list is tested at this point.
    if (!manifest.code.aotMeta.empty() && !manifest.code.aotMetaSha256)
        throw Refusal{"the metadata files are not covered by the signature (no aotMetaSha256)"};
    // The path is rebuilt from the signed version, not searched for: 1.4.0.12.7_win64 leads to
    // cdn/win64/1.4.0.12.7/code under the site.
    const fs::path code = site / "cdn" / release.Platform / release.BuildFolderName() / "code";
    if (!AOT::ReleaseFiles::TryCheckFolder(code.string(), manifest.code, error))
        throw Refusal{fs::relative(code, site).generic_string() + ": " + error};

    out << "ok: " << release.FullVersion() << " signed by " << keyid << "\n";
    return 0;
}

}  // namespace

int ReleaseTool::Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        err << MainUsage;
        return 2;
    }
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        out << MainUsage;
        return 0;
    }
    struct Command {
        const char* usage;
        std::set<std::string> valued, flags, repeated;
        int (*run)(const Options&, std::ostream&);
    };
    // Built once, on the first call that gets this far. The three sets are the valued options, the
    // flags and the repeatable options, in the order Parse takes them. An option that a command
    // reads but that is not listed here is refused as unknown before the command runs.
    static const std::map<std::string, Command> commands = {
        {"keygen", {KeygenUsage, {"--out"}, {}, {}, &Keygen}},
        {"publish",
         {PublishUsage,
          {"--site", "--assembly", "--app-version", "--code-version", "--res-version", "--platform", "--channel",
           "--remote-catalog", "--package-url", "--package-app-version", "--min-app-version", "--key",
           "--player-shell"},
          {"--force-update"},
          {"--aot-meta"},
          &Publish}},
        {"verify", {VerifyUsage, {"--site", "--trust"}, {}, {}, &Verify}},
    };
    const auto it = commands.find(command);
    if (it == commands.end()) {
        err << "velmo-release: unknown command " << command << " (velmo-release --help lists them)\n";
        return 2;
    }
    Options options;
    std::string error;
    if (!options.Parse(args, it->second.valued, it->second.flags, it->second.repeated, error)) {
        err << "velmo-release " << command << ": " << error << " (velmo-release " << command << " --help)\n";
        return 2;
    }
    // Answered before the command starts, so --help works without the required options, which are
    // only demanded inside the command.
    if (options.help) {
        out << it->second.usage;
        return 0;
    }
    // Both handlers fall through to the final return of 1. The second one takes library
    // exceptions, such as a file system error from a call without an error code, so they too end
    // as one line and a status.
    try {
        return it->second.run(options, out);
    } catch (const Refusal& refusal) {
        err << "velmo-release " << command << ": " << refusal.text << "\n";
    } catch (const std::exception& e) {
        err << "velmo-release " << command << ": " << e.what() << "\n";
    }
    return 1;
}

}  // namespace Velmo::Tools
