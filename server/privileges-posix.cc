#include "server/privileges.h"

#include <sys/capability.h>
#include <sys/prctl.h>

#include <cerrno>

namespace lumo {
namespace {

// A capability state owned for one scope.
class Capabilities {
 public:
  explicit Capabilities(cap_t state) : state_(state) {}
  ~Capabilities() {
    if (state_ != nullptr) cap_free(state_);
  }
  Capabilities(const Capabilities&) = delete;
  Capabilities& operator=(const Capabilities&) = delete;

  cap_t get() const { return state_; }
  bool holds(cap_value_t capability, cap_flag_t set) const {
    cap_flag_value_t value = CAP_CLEAR;
    return state_ != nullptr && cap_get_flag(state_, capability, set, &value) == 0 &&
           value == CAP_SET;
  }

 private:
  cap_t state_;
};

}  // namespace

bool raise_queue_privilege() {
  Capabilities current(cap_get_proc());
  if (!current.holds(CAP_NET_ADMIN, CAP_PERMITTED)) return false;
  if (current.holds(CAP_NET_ADMIN, CAP_EFFECTIVE)) return true;
  const cap_value_t net_admin[] = {CAP_NET_ADMIN};
  return cap_set_flag(current.get(), CAP_EFFECTIVE, 1, net_admin, CAP_SET) == 0 &&
         cap_set_proc(current.get()) == 0;
}

namespace {

// Gives up every capability for good but, where the process holds it,
// `kept` (none where negative); fails with the system's reason.
Status drop_privileges(cap_value_t kept_capability) {
  // The bounding set first: dropping from it needs CAP_SETPCAP, which the
  // next step takes away. A process without CAP_SETPCAP keeps it as it is.
  Capabilities current(cap_get_proc());
  if (current.holds(CAP_SETPCAP, CAP_EFFECTIVE)) {
    for (cap_value_t capability = 0; capability < cap_max_bits(); ++capability) {
      if (CAP_IS_SUPPORTED(capability) && cap_drop_bound(capability) != 0)
        return Status::from_errno();
    }
  }
  if (CAP_AMBIENT_SUPPORTED() && cap_reset_ambient() != 0) return Status::from_errno();
  Capabilities kept(cap_init());
  if (kept.get() == nullptr) return Status::from_errno();
  const cap_value_t one[] = {kept_capability};
  if (kept_capability >= 0 && current.holds(kept_capability, CAP_PERMITTED) &&
      (cap_set_flag(kept.get(), CAP_PERMITTED, 1, one, CAP_SET) != 0 ||
       cap_set_flag(kept.get(), CAP_EFFECTIVE, 1, one, CAP_SET) != 0)) {
    return Status::from_errno();
  }
  if (cap_set_proc(kept.get()) != 0) return Status::from_errno();
  return check(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0);
}

}  // namespace

Status drop_privileges_but_binding() { return drop_privileges(CAP_NET_BIND_SERVICE); }

Status drop_privileges_but_queue() { return drop_privileges(CAP_NET_ADMIN); }

Status drop_all_privileges() { return drop_privileges(-1); }

}  // namespace lumo
