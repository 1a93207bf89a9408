/*
 * Keeps the latest note about a busy provider and turns it into a status with a Korean message.
 * The note_ methods replace the single record under the mutex, clear() drops it, and current()
 * reports it until it goes stale.
 */
#include "llm/ai_wait.hpp"

#include "core/time.hpp"

namespace vl::llm {

namespace {

std::string message_for(contract::AiWaitKind kind, const std::string& label, int attempt) {
  switch (kind) {
    case contract::AiWaitKind::rate_limit:
      return "AI(" + label +
             ") 사용 한도에 잠깐 걸려, 한도가 풀리면 자동으로 다시 시도합니다. 멈춘 것이 "
             "아니니 조금만 기다려 주세요.";
    case contract::AiWaitKind::switching:
      return "AI(" + label +
             ") 서버가 붐벼 응답이 없어, 다른 AI 모델로 바꿔 이어서 하는 중입니다. 멈춘 것이 "
             "아니니 조금만 기다려 주세요.";
    case contract::AiWaitKind::busy:
      // Leaves the switch so the return below serves busy, the one text that shows the attempt
      // number.
      break;
  }
  return "지금 AI(" + label +
         ") 서버에 사용자가 몰려 응답이 늦어지고 있습니다. 자동으로 다시 시도하는 중입니다 (" +
         std::to_string(attempt) + "번째). 멈춘 것이 아니니 조금만 기다려 주세요.";
}

}  // namespace

void AiWait::note(contract::AiWaitKind kind, const std::string& label, int attempt) {
  const SysTime now = clock()->now();
  std::lock_guard lock(mutex_);
  // Later notes keep the first one's start, so the shown waiting time does not restart with each
  // retry.
  const SysTime since = record_ ? record_->since : now;
  record_ = Record{kind, label, attempt, since, now};
}

void AiWait::note_retry(const std::string& provider_label, int attempt, bool rate_limited) {
  note(rate_limited ? contract::AiWaitKind::rate_limit : contract::AiWaitKind::busy, provider_label,
       attempt);
}

void AiWait::note_switch(const std::string& provider_label) {
  note(contract::AiWaitKind::switching, provider_label, 0);
}

void AiWait::clear() {
  std::lock_guard lock(mutex_);
  record_.reset();
}

contract::AiWaitStatus AiWait::current(std::optional<SysTime> now) const {
  const SysTime at = now ? *now : clock()->now();
  std::optional<Record> r;
  {
    std::lock_guard lock(mutex_);
    r = record_;
  }
  contract::AiWaitStatus out;
  // A note exactly 90 seconds old is still reported; an older one yields the default status,
  // though the record itself stays.
  if (!r || at - r->last > kStale) return out;
  out.waiting = true;
  out.kind = r->kind;
  out.message = message_for(r->kind, r->label, r->attempt);
  out.attempt = r->attempt;
  out.since = to_utc_iso(r->since);
  return out;
}

}  // namespace vl::llm
