// Host: the session and authentication requests, and the user revoking the tokens.
#include "host.h"

#include "host_internal.h"

namespace vtsim {

// Any session gets this answer, authenticated or not; currentSessionAuthenticated mirrors the
// session's flag, which authenticate sets and revokeTokens clears.
void Host::apiState(Session& session, const Request& request) {
    respond(session, request, "APIStateResponse",
            Json{{"active", true},
                 {"vTubeStudioVersion", VTS_VERSION},
                 {"currentSessionAuthenticated", session.authenticated}});
}

// The checks run in a fixed order (name, developer, icon, then the deny option), so a malformed
// request reports its format error even while tokens are denied. On success the new token and its
// owner are stored, and the state file is rewritten before the response goes out.
void Host::tokenRequest(Session& session, const Request& request) {
    // The length counts characters through character_count, not bytes; a missing or non-text
    // member comes back as null and fails.
    const auto valid_name = [](const std::string* name) {
        return name && character_count(*name) >= 3 && character_count(*name) <= 32;
    };
    const std::string* name = text_member(request.data, "pluginName");
    if (!valid_name(name))
        return fail(session, request, error_id::TokenRequestPluginNameInvalid,
                    "pluginName must be a text of 3 to 32 characters.");
    const std::string* developer = text_member(request.data, "pluginDeveloper");
    if (!valid_name(developer))
        return fail(session, request, error_id::TokenRequestDeveloperNameInvalid,
                    "pluginDeveloper must be a text of 3 to 32 characters.");
    // A null pluginIcon is treated like an absent one, while any other value that is not text
    // fails.
    if (const auto icon = request.data.find("pluginIcon"); icon != request.data.end() && !icon->is_null()) {
        // An empty icon counts as no icon.
        const bool empty = icon->is_string() && icon->get<std::string>().empty();
        if (!empty && (!icon->is_string() || !is_valid_icon(icon->get<std::string>())))
            return fail(session, request, error_id::TokenRequestPluginIconInvalid,
                        "pluginIcon must be a base64-encoded PNG or JPEG image of 128x128 pixels.");
    }
    if (options_.denyTokens)
        return fail(session, request, error_id::TokenRequestDenied,
                    "User has denied API access for your plugin.");

    // Issuing a token does not authenticate the session; the plugin still has to send it back
    // through authenticate.
    const std::string token = new_token();
    tokens_[token] = TokenOwner{*name, *developer};
    saveState();
    respond(session, request, "AuthenticationTokenResponse", Json{{"authenticationToken", token}});
}

// A known token only counts when the plugin name and developer both match the ones it was issued
// to. The flag is overwritten, so a failed attempt also unauthenticates a session that was
// authenticated before.
void Host::authenticate(Session& session, const Request& request) {
    const std::string* token = text_member(request.data, "authenticationToken");
    if (!token)
        return fail(session, request, error_id::AuthenticationTokenMissing,
                    "authenticationToken is missing.");
    const std::string* name = text_member(request.data, "pluginName");
    if (!name)
        return fail(session, request, error_id::AuthenticationPluginNameMissing, "pluginName is missing.");
    const std::string* developer = text_member(request.data, "pluginDeveloper");
    if (!developer)
        return fail(session, request, error_id::AuthenticationPluginDeveloperMissing,
                    "pluginDeveloper is missing.");

    const auto owner = tokens_.find(*token);
    session.authenticated = owner != tokens_.end() && owner->second.pluginName == *name &&
                            owner->second.pluginDeveloper == *developer;
    // revoked is cleared only on success, so a session that fails after a revocation stays marked
    // as revoked.
    if (session.authenticated)
        session.revoked = false;
    respond(session, request, "AuthenticationResponse",
            Json{{"authenticated", session.authenticated},
                 {"reason", session.authenticated
                                ? "Token valid. The plugin is authenticated for the duration of this session."
                                : "Token invalid. The plugin is not authenticated."}});
}

// Sessions that were not authenticated are skipped, so their revoked flag keeps whatever value it
// had.
void Host::revokeTokens() {
    tokens_.clear();
    saveState();
    // Their sessions lose their authentication and subscriptions; every request but the three
    // open ones gets error 50 until they authenticate again.
    for (const auto& [number, session] : sessions_) {
        if (!session->authenticated)
            continue;
        session->authenticated = false;
        session->revoked = true;
        session->subscriptions.clear();
    }
}

} // namespace vtsim
