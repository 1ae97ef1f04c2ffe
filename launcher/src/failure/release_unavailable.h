// The failure of a run that could use neither the control plane's answer nor the cached
// authorisation. The leading phrase tells the failure rules which of the two situations the
// user is in, ahead of any phrase inside the embedded texts.
#pragma once

#include <string>
#include <string_view>

namespace norva::launcher {

// "[prefix]control plane indisponivel (<online error>); cache recusado (<cache refusal>)";
// both arguments are error chains in their one-line form.
std::string describe_release_unavailable(std::string_view online_error, std::string_view cache_refusal);

// The refusal of a decision bound to another installation or build, in any ASCII case.
bool is_other_installation_message(std::string_view text);

}  // namespace norva::launcher
