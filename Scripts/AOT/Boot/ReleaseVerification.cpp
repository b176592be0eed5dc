/*
 * Decides whether a version answer or a cached release may be used, by checking signed envelopes
 * against the packaged keys. LoadTrust sets the shared trust state and has to run to its end
 * before an answer is opened, because the state reads Absent until then. TryOpenAnswer turns an
 * answer into manifest text and remembers the whole envelope once it verifies; KeepWithRelease
 * later writes that copy into the release's folder. TryVerifyCachedRelease runs the same envelope
 * check on the kept copy, then compares version, metadata list and files.
 */
#include "Scripts/AOT/Boot/ReleaseVerification.h"

#include "Engine/Log/Log.h"
#include "Scripts/AOT/Boot/Internal/HotUpdateCodeLoaderRules.h"
#include "Scripts/AOT/Boot/Internal/PackagedFile.h"
#include "Scripts/AOT/Boot/LanHttp.h"
#include "Scripts/AOT/Boot/ReleaseFiles.h"
#include "Scripts/AOT/Version/ReleaseEnvelope.h"
#include "Scripts/AOT/Version/ReleaseTrust.h"
#include "Scripts/AOT/Version/VelmoVersionManifest.h"

#include <exception>
#include <optional>

namespace Velmo::AOT {

namespace {

constexpr std::string_view LogPrefix = "[ReleaseVerification] ";
constexpr int TrustReadTimeoutSeconds = 10;

// Absent switches checking off, Usable checks against the keys, Unusable refuses every answer.
// Unusable is separate from Absent so that a damaged trust file does not count as no file.
enum class TrustState { Absent, Usable, Unusable };

struct VerificationState {
    TrustState state = TrustState::Absent;
    ReleaseTrust trust;
    std::string unusable;                 // what is wrong with the trust file
    std::optional<std::string> accepted;  // the answer verified at this process's last version check
};

VerificationState& State() {
    static VerificationState state;
    return state;
}

// The package's trust file is there but cannot be used: every answer is refused with this fault.
void MarkUnusable(std::string fault) {
    VerificationState& s = State();
    s.state = TrustState::Unusable;
    s.unusable = std::move(fault);
    Engine::Log::Error(std::string(LogPrefix) + "受信任发布公钥文件不可用，拒绝所有版本清单: " + s.unusable);
}

void AcceptTrustText(std::string_view text) {
    VerificationState& s = State();
    std::string error;
    // Whatever a failed parse leaves in trust is not used: TryVerifyEnvelope returns on Unusable
    // before it reaches the keys.
    if (ReleaseTrust::TryParse(Internal::StripBom(text), s.trust, error))
        s.state = TrustState::Usable;
    else
        MarkUnusable(std::string(ReleaseTrust::FileName) + " is unusable: " + error);
}

// The envelope verified under the trusted keys; its payload in manifestText.
bool TryVerifyEnvelope(std::string_view text, std::string& manifestText, std::string& keyid, std::string& fault) {
    const VerificationState& s = State();
    if (s.state == TrustState::Unusable) {
        fault = s.unusable;
        return false;
    }
    if (!ReleaseEnvelope::LooksLikeEnvelope(text)) {
        fault = "the answer is not a signed envelope";
        return false;
    }
    ReleaseEnvelope envelope;
    // The payload is handed out only after both reading and verification succeed, so a refused
    // envelope leaves manifestText as it was.
    if (!ReleaseEnvelope::TryRead(text, envelope, fault) || !s.trust.TryVerify(envelope, keyid, fault)) return false;
    manifestText = std::move(envelope.payload);
    return true;
}

}  // namespace

Engine::Routine ReleaseVerification::LoadTrust() {
    VerificationState& s = State();
    // Starts from Absent with no keys, so a second call never mixes in the result of an earlier
    // one. The accepted answer is left alone.
    s.state = TrustState::Absent;
    s.trust = {};
    s.unusable.clear();
    const std::string name(ReleaseTrust::FileName);
    if (const std::optional<std::string> path = Internal::FindLocalPackagedFile(name)) {
        try {
            AcceptTrustText(Internal::ReadAllText(*path));
        } catch (const std::exception& e) {
            MarkUnusable(name + " cannot be read: " + e.what());
        }
        co_return;
    }
    // A packaged folder behind a URL (an archive or the web player's origin): only a clean "not
    // found" means the package trusts no key; any other failure refuses everything.
    const std::optional<std::string> url = Internal::BuildPackagedDataUrl(name);
    // With no local file and no remote address the state stays Absent: the package trusts no key.
    if (!url || !Internal::IsRemoteUrl(*url)) co_return;
    bool ok = false;
    int status = 0;
    std::string body;
    co_await LanHttp::Get(
        *url,
        [&](bool fetchedOk, int fetchedStatus, std::string fetchedBody) {
            ok = fetchedOk;
            status = fetchedStatus;
            body = std::move(fetchedBody);
        },
        TrustReadTimeoutSeconds);
    // Example for a failed fetch: status 404 leaves Absent, status 503 with an empty body gives
    // Unusable with "HTTP 503", and a non-empty body is quoted as the reason instead.
    if (ok) {
        AcceptTrustText(body);
    } else if (status != 404) {
        MarkUnusable(name + " cannot be read: " + (body.empty() ? "HTTP " + std::to_string(status) : body));
    }
}

bool ReleaseVerification::IsEnforced() { return State().state != TrustState::Absent; }

bool ReleaseVerification::TryOpenAnswer(std::string_view body, std::string& manifestText, std::string& fault) {
    VerificationState& s = State();
    // Cleared first so that a refused answer, or one opened without enforcement, leaves nothing
    // for KeepWithRelease to write.
    s.accepted.reset();
    if (!IsEnforced()) {
        if (!ReleaseEnvelope::LooksLikeEnvelope(body)) {
            manifestText = std::string(body);
            return true;
        }
        ReleaseEnvelope envelope;
        if (!ReleaseEnvelope::TryRead(body, envelope, fault)) return false;
        if (envelope.payloadType != ReleaseEnvelope::ManifestPayloadType) {
            fault = "payloadType is not " + std::string(ReleaseEnvelope::ManifestPayloadType);
            return false;
        }
        Engine::Log::Warning(std::string(LogPrefix) + "版本清单带签名，但包内没有受信任的发布公钥，未校验签名");
        manifestText = std::move(envelope.payload);
        return true;
    }
    std::string keyid;
    if (!TryVerifyEnvelope(body, manifestText, keyid, fault)) return false;
    // The full envelope is kept, not only the manifest text, because the signature has to be
    // verified again when the release is loaded from the cache.
    s.accepted = std::string(body);
    Engine::Log::Info(std::string(LogPrefix) + "版本清单签名已校验，签名公钥 " + keyid);
    return true;
}

bool ReleaseVerification::KeepWithRelease(const std::string& folder, std::string& error) {
    const VerificationState& s = State();
    if (!s.accepted) return true;
    return Internal::TryReplaceAllBytes(folder + "/" + std::string(ReleaseFiles::EnvelopeFileName), *s.accepted,
                                        error);
}

bool ReleaseVerification::TryVerifyCachedRelease(const std::string& folder, const VelmoVersionInfo& version,
                                                 const std::vector<std::string>& aotMeta, std::string& fault) {
    if (!IsEnforced()) return true;
    std::string text;
    std::string error;
    if (!Internal::TryReadAllBytes(folder + "/" + std::string(ReleaseFiles::EnvelopeFileName), text, error)) {
        fault = "no verified answer is kept with it";
        return false;
    }
    std::string manifestText;
    std::string keyid;
    if (!TryVerifyEnvelope(text, manifestText, keyid, fault)) return false;
    VelmoVersionManifest kept;
    try {
        kept = VelmoVersionManifest::FromJson(manifestText);
    } catch (const std::exception& e) {
        fault = std::string("the kept answer is not a manifest: ") + e.what();
        return false;
    }
    VelmoVersionInfo keptVersion;
    if (!kept.TryGetVersionInfo(keptVersion) || keptVersion.FullVersion() != version.FullVersion()) {
        fault = "the kept answer names another release";
        return false;
    }
    // Compares element by element in order: the same names listed in another order count as
    // different.
    if (kept.code.aotMeta != aotMeta) {
        fault = "the kept answer lists other metadata files";
        return false;
    }
    // Runs last because the file list in kept.code may be relied on only once the signature and
    // the release name have matched.
    return ReleaseFiles::TryCheckFolder(folder, kept.code, fault);
}

// Leaves the state Absent, so nothing is enforced until LoadTrust runs again.
void ReleaseVerification::Reset() { State() = VerificationState{}; }

}  // namespace Velmo::AOT
