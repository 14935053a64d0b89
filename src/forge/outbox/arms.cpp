// The review writes of the dispatch object, each one choice over the account's client.
#include "forge/outbox/arms.hpp"

#include "forge/dispatch/provider.hpp"

namespace kivo::forge::arms {

namespace {

// True for the two verdicts that only Azure DevOps takes. Every other event gives false and so
// passes the guard in submit_review on any host.
bool azure_only(model::ReviewEvent e) {
  return e == model::ReviewEvent::ApproveWithSuggestions || e == model::ReviewEvent::Reject;
}

}  // namespace

FResult<ReviewState> review_state(const dispatch::Forge& f, const model::PrKey& key, std::string_view login) {
  return dispatch::op::review_state(f, key, login);
}

// Nothing is checked at this layer: body, anchor and ids go to the provider as they come, so a
// caller has to validate them first, as pr_comment_edit does before edit_comment. Empty optionals
// are passed on empty.
FResult<Posted> add_comment(const dispatch::Forge& f, const model::PrKey& key, std::string_view body,
                            const std::optional<model::Anchor>& anchor,
                            const std::optional<std::string>& reply_to, model::CommentMode mode,
                            std::string_view login, const Where& where,
                            const std::optional<std::string>& pending_id) {
  return dispatch::op::add_comment(f, key, body, anchor, reply_to, mode, login, where, pending_id);
}

FResult<void> edit_comment(const dispatch::Forge& f, const model::PrKey& key, std::string_view thread,
                           std::string_view comment, std::string_view body) {
  return dispatch::op::edit_comment(f, key, thread, comment, body);
}

FResult<void> delete_comment(const dispatch::Forge& f, const model::PrKey& key, std::string_view thread,
                             std::string_view comment) {
  return dispatch::op::delete_comment(f, key, thread, comment);
}

// The flag is the wanted state, not a toggle, and the thread's present state is not read here.
FResult<void> resolve_thread(const dispatch::Forge& f, const model::PrKey& key, std::string_view thread, bool resolved) {
  return dispatch::op::resolve_thread(f, key, thread, resolved);
}

FResult<std::vector<model::Thread>> lookup_threads(const dispatch::Forge& f, const model::PrKey& key,
                                                   std::string_view login, const std::optional<std::string>& head,
                                                   std::uint64_t since) {
  return dispatch::op::lookup_threads(f, key, login, head, since);
}

FResult<void> submit_review(const dispatch::Forge& f, const model::PrKey& key, const Where& where,
                            const std::optional<std::string>& node, const std::optional<std::string>& pending_id,
                            std::string_view body, std::string_view login, Progress& progress,
                            model::ReviewEvent event) {
  // The verdict is refused before the provider is called, so nothing is sent and progress stays as
  // it was. Reject on a GitHub account ends here with a bad error; on Azure it goes through.
  if (f.kind() != model::ForgeKind::Azure && azure_only(event))
    return fail_with(ForgeError::bad("this verdict is only available on Azure DevOps"));
  (void)node;
  // The separate node argument stops here; a provider that needs the pull request's id has
  // where.node.
  return dispatch::op::submit_review(f, key, where, pending_id, body, login, progress, event);
}

// An empty pending_id is not treated as a special case here; pr_review_discard passes on whatever
// review_state found, and the provider decides what that means.
FResult<void> discard_review(const dispatch::Forge& f, const model::PrKey& key,
                             const std::optional<std::string>& pending_id) {
  return dispatch::op::discard_review(f, key, pending_id);
}

}  // namespace kivo::forge::arms
