/*
 * Carries chat, streaming and embedding requests to the providers and turns a final failure into
 * an error the owner can act on. complete() and CompletionStream::run() walk a chain of models
 * through Impl::call_model(), which looks up the key and enters the retry loop in attempts();
 * embed() enters that loop directly. Each failure is reduced to a Cause, and the small predicates
 * on it decide between retrying, moving on and giving up. Impl holds what requests share: the
 * client, the demoted models, the credits table and the waiting note. Demotions made in attempts()
 * take effect when complete() next orders its chain.
 */
#include "llm/gateway.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <random>
#include <stdexcept>

#include "core/ascii.hpp"
#include "core/log.hpp"
#include "llm/ai_wait.hpp"
#include "llm/images.hpp"
#include "llm/keys.hpp"
#include "llm/prices.hpp"
#include "llm/providers.hpp"
#include "llm/safe_text.hpp"
#include "llm/tokens.hpp"
#include "text/join.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"

namespace vl::llm {

namespace {

using std::chrono::milliseconds;

constexpr log::Logger gateway_log("vellora.llm");

// The owner is pointed to the shell's page where AI keys are entered.
constexpr const char* kKeyPageHint = "설정의 AI 키 화면에서";

// What the rules read from a failure.
struct Cause {
  std::optional<ProviderFailure> kind;  // absent for anything but a provider failure
  FailureFacts facts;
  std::string text;      // masked
  std::string provider;  // named by the provider error, else empty
  std::string reason;    // the kind's name, else the exception's type
  bool engine = false;   // an EngineError (a missing key)
};

// The concrete types are tried before the general fallback, which knows no kind. Provider and
// unknown texts are masked here, so the log lines and rules further on work from masked text.
Cause cause_of(const std::exception& e) {
  if (const auto* p = dynamic_cast<const ProviderError*>(&e)) {
    return {p->kind, p->facts, mask_keys(p->what()), p->provider, std::string(to_text(p->kind)),
            false};
  }
  if (const auto* x = dynamic_cast<const EngineError*>(&e)) {
    return {std::nullopt, {}, x->message, {}, "EngineError", true};
  }
  return {std::nullopt, {}, mask_keys(e.what()), {}, exception_type_name(e), false};
}

// The original exception is kept beside its Cause so that raise_final() can rethrow an engine
// error unchanged, with its own code and message.
struct Failure {
  std::exception_ptr error;
  Cause cause;
};

bool is_kind(const Cause& c, ProviderFailure kind) {
  return c.kind == kind;
}
// An absent kind is neither fatal nor retryable. Such unclassified failures form a third group:
// the model is given up without a retry, and the chain moves on.
bool is_fatal(const Cause& c) {
  return c.kind && !retryable(*c.kind);
}
bool is_retryable(const Cause& c) {
  return c.kind && retryable(*c.kind);
}
bool is_rate_limit(const Cause& c) {
  return is_kind(c, ProviderFailure::rate_limit);
}

// The overloaded flag counts for any kind, so even a rate limit can be busy. Callers that must
// tell the two apart test is_rate_limit() as well. A plain connection failure is not busy.
bool is_busy(const Cause& c) {
  return is_kind(c, ProviderFailure::unavailable) || is_kind(c, ProviderFailure::timeout) ||
         is_kind(c, ProviderFailure::server_error) || c.facts.overloaded;
}

bool shows_no_credits(const Cause& c) {
  return c.facts.quota == Quota::credits;
}

bool is_daily_quota(const Cause& c) {
  return is_rate_limit(c) && c.facts.quota == Quota::daily;
}

// One engine per thread, so concurrent requests draw jitter without a lock.
double random_unit() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

void sleep_seconds(double seconds) {
  if (seconds <= 0) return;
  clock()->sleep_for(milliseconds(std::llround(seconds * 1000.0)));
}

std::string join_models(const std::vector<std::string>& chain) {
  return text::join(chain, " → ");
}

std::string where_text(const std::vector<std::string>& chain) {
  return chain.empty() ? std::string() : " (시도: " + join_models(chain) + ")";
}

// The provider named by the failure decides. Without one, every model of the chain must carry the
// gemini/ prefix, so a mixed chain gets the general daily-limit text instead of a Gemini reset
// time.
bool from_gemini(const Cause& c, const std::vector<std::string>& chain) {
  if (!c.provider.empty()) return c.provider == "gemini";
  if (chain.empty()) return false;
  return std::all_of(chain.begin(), chain.end(),
                     [](const std::string& m) { return ascii_lower(m).starts_with("gemini/"); });
}

// The message joins display labels with a dot, while the detail carries the raw ids joined by
// commas, such as "openai,gemini".
EngineError credits_error(const std::vector<std::string>& providers) {
  std::string names, ids;
  for (const auto& p : providers) {
    if (!names.empty()) {
      names += " · ";
      ids += ",";
    }
    names += provider_label(p);
    ids += p;
  }
  return EngineError("llm.credits_exhausted",
                     names + " 결제 크레딧이 다 떨어졌습니다. 그 AI 회사 결제 페이지에서 " +
                         "충전하시거나, " + kKeyPageHint + " 다른 AI 키를 넣어 주세요.",
                     402, ids);
}

EngineError rejected_error(const std::vector<std::string>& chain, const std::string& kind) {
  const std::string models = join_models(chain);
  std::string m = "AI 서버가 요청을 거부했습니다. ";
  m += kKeyPageHint;
  m += " 키가 맞는지 확인해 주세요. (문의할 때 알려 주세요: ";
  if (!models.empty()) m += models + " · ";
  m += kind + ")";
  return EngineError("llm.rejected", m, 502, kind);
}

EngineError rate_limited_error(const std::vector<std::string>& chain, const Cause& c) {
  // A daily limit is told apart from a short one because waiting a moment does not help. For
  // Gemini the next reset can be computed and is shown as a Korean clock time; other providers get
  // no time.
  if (is_daily_quota(c)) {
    if (from_gemini(c, chain)) {
      const SysTime now = clock()->now();
      return EngineError("llm.rate_limited",
                         "오늘 쓸 수 있는 Gemini 하루 한도를 다 썼습니다" + where_text(chain) +
                             ". 한국 시각 " + korean_clock_text(gemini_daily_reset(now), now) +
                             "쯤 다시 쓸 수 있습니다. 키는 정상입니다.",
                         429, "daily_quota");
    }
    return EngineError("llm.rate_limited",
                       "오늘 쓸 수 있는 AI 하루 한도를 다 썼습니다" + where_text(chain) +
                           ". 한도가 풀린 뒤 다시 시도해 주세요. 키는 정상입니다.",
                       429, "daily_quota");
  }
  return EngineError("llm.rate_limited",
                     "AI 사용 한도에 걸렸습니다" + where_text(chain) +
                         ". 키는 정상이니 잠시 뒤 다시 시도해 주세요.",
                     429, c.reason);
}

// An exception after the first streamed piece: passed through every rule untouched.
struct MidStream {
  // The wrapper does not derive from std::exception, so a handler for that base cannot mistake a
  // broken stream for a failure to retry.
  std::exception_ptr error;
};

struct ModelOutcome {
  bool ok = false;
  // Set whenever ok is false, so callers may dereference it after a failed outcome.
  std::optional<Failure> failure;
  // Tells the caller to skip the provider's other models too, as they draw on the same account.
  bool credits_out = false;
};

ModelOutcome give_up(Failure f, bool credits = false) {
  return {false, std::move(f), credits};
}

// What sets the users of the one retry loop apart.
struct Tries {
  // Counts the tries after the first, so 3 allows up to four calls.
  int max_retries = 3;
  double base_delay = 1.0;  // seconds
  // Move on at once after a per-minute limit instead of waiting it out.
  bool switch_on_rate_limit = false;
  // A chat model is one link of a chain: a slow or exhausted one is demoted, a daily quota moves
  // on at once, a rate-limit hint is waited out and the owner sees a note while it waits. An
  // embedding has no chain: it only backs off, and judges nothing but provider failures.
  bool chain = true;

  static Tries chat(int max_retries, double base_delay, bool switch_on_rate_limit) {
    return {max_retries, base_delay, switch_on_rate_limit, true};
  }
  static Tries embedding(int max_retries, double base_delay) {
    return {max_retries, base_delay, false, false};
  }
};

// Text that cannot be counted becomes 0 tokens rather than an error.
std::int64_t counted(std::string_view text) {
  return static_cast<std::int64_t>(count_tokens(text).value_or(0));
}

Completion finish(const std::string& model, const std::vector<Message>& messages,
                  std::string answer, std::string finish_reason,
                  const std::optional<Usage>& usage) {
  Completion c;
  c.model = model;
  c.finish_reason = finish_reason.empty() ? "stop" : std::move(finish_reason);
  c.input_tokens = usage ? usage->prompt_tokens : 0;
  // When the provider reported no usage, or zero, the tokens are counted from the text.
  // Message::text() skips image blocks, so an estimate for a message with photos covers the words
  // alone.
  if (c.input_tokens <= 0 && !messages.empty()) {
    std::string prompt;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      if (i) prompt += '\n';
      prompt += messages[i].text();
    }
    c.input_tokens = counted(prompt);
  }
  c.output_tokens = usage ? usage->completion_tokens : 0;
  if (c.output_tokens <= 0 && !answer.empty()) c.output_tokens = counted(answer);
  if (const auto cost = prices::cost(model, c.input_tokens, c.output_tokens)) {
    c.cost_usd = *cost;
  } else {
    // An answer from a model without a price is still returned; the missing cost is only logged.
    gateway_log.warning("비용을 계산하지 못했다", {{"model", model},
                                                   {"promptTokens", c.input_tokens},
                                                   {"completionTokens", c.output_tokens},
                                                   {"reason", "가격표에 없는 모델"}});
  }
  c.text = std::move(answer);
  return c;
}

void add_provider(std::vector<std::string>& list, const std::string& provider) {
  if (std::find(list.begin(), list.end(), provider) == list.end()) list.push_back(provider);
}

bool contains(const std::vector<std::string>& list, const std::string& provider) {
  return std::find(list.begin(), list.end(), provider) != list.end();
}

// Only a chain that failed from overload is worth another pass.
bool pass_again(const std::optional<Failure>& last, const std::vector<std::string>& no_credit) {
  if (!no_credit.empty() || !last) return false;
  const Cause& c = last->cause;
  return !c.engine && is_busy(c) && !is_rate_limit(c) && !is_fatal(c);
}

}  // namespace

struct Gateway::Impl {
  explicit Impl(GatewayOptions o)
      : keys(o.env_fallback),
        endpoints(std::move(o.endpoints)),
        make_client(std::move(o.make_client)),
        jitter_source(std::move(o.jitter)),
        loaded_client(std::move(o.client)) {}

  KeyStore keys;
  AiWait wait;
  // These three are const and fixed at construction, so requests read them without a lock.
  const ProviderEndpoints endpoints;
  const std::function<std::shared_ptr<ProviderClient>(const ProviderEndpoints&)> make_client;
  const std::function<double()> jitter_source;

  std::mutex client_mutex;
  // Starts as the client from the options, if one was given; then make_client is never called.
  std::shared_ptr<ProviderClient> loaded_client;

  std::mutex demotion_mutex;
  // Model name to the end of its demotion. Steady time is used, so a change of the system clock
  // neither prolongs nor ends one. Expired entries remain but no longer count.
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> demoted;

  mutable std::mutex credits_mutex;
  std::map<std::string, SysTime> credits_table;

  std::shared_ptr<ProviderClient> load_client() {
    // Held while the client is built, so callers that arrive together wait and share one client.
    // If building throws, the pointer stays empty and the next call tries again.
    std::lock_guard lock(client_mutex);
    if (!loaded_client) {
      const auto start = std::chrono::steady_clock::now();
      loaded_client = make_client ? make_client(endpoints) : make_http_client(endpoints);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      gateway_log.info("LLM 클라이언트 준비",
                       {{"seconds", text::round_half_even(took.count(), 3)}});
    }
    return loaded_client;
  }

  bool has_key(std::string_view model) const {
    return keys.get_key(provider_of(model)).has_value();
  }

  double jitter(double base_delay) const {
    if (base_delay <= 0) return 0.0;
    // Spreads retries over up to one base_delay, so jobs that failed together do not all return at
    // the same instant.
    return (jitter_source ? jitter_source() : random_unit()) * base_delay;
  }

  double rate_limit_delay(const Cause& c, int attempt, double base_delay) const {
    if (base_delay <= 0) return 0.0;
    // The provider's own hint wins. Without one the wait grows linearly: with a base_delay of 1,
    // attempts 0, 1 and 2 ask for one, two and three times kRateLimitStep. The cap is applied
    // before the jitter, so the total may exceed it by up to base_delay.
    const double wanted =
        c.facts.retry_after_seconds.value_or(kRateLimitStep * base_delay * (attempt + 1));
    return std::min(kRateLimitCap, wanted) + jitter(base_delay);
  }

  void demote(const std::string& model, double seconds, const char* reason) {
    const auto until = clock()->steady_now() + milliseconds(std::llround(seconds * 1000.0));
    {
      std::lock_guard lock(demotion_mutex);
      auto& deadline = demoted[model];
      // The later deadline wins, so a short demotion cannot cut a longer one short.
      deadline = std::max(deadline, until);
    }
    gateway_log.warning("붐빈 모델을 잠시 뒤로",
                        {{"model", model}, {"seconds", seconds}, {"reason", reason}});
  }

  // Models still demoted go to the end; both groups keep their given order.
  std::vector<std::string> order_chain(const std::vector<std::string>& chain) {
    const auto now = clock()->steady_now();
    std::vector<std::string> ordered = chain;
    std::lock_guard lock(demotion_mutex);
    // With A demoted, the chain A, B, C becomes B, C, A. A demoted model is moved back, not
    // removed, so it is still asked when the others fail.
    std::stable_partition(ordered.begin(), ordered.end(), [&](const std::string& m) {
      const auto it = demoted.find(m);
      return it == demoted.end() || it->second <= now;
    });
    return ordered;
  }

  void mark_credits_out(const std::string& model, const std::string& provider, const Cause& c) {
    {
      std::lock_guard lock(credits_mutex);
      credits_table.emplace(provider, clock()->now());  // the first sighting stays
    }
    gateway_log.warning(
        "결제 크레딧 소진 — 재시도하지 않는다",
        {{"model", model}, {"provider", provider}, {"detail", safe_reason(c.text)}});
  }

  void clear_credits(std::optional<std::string_view> provider) {
    // A successful answer clears its own provider's entry; calling without a provider empties the
    // whole table.
    std::lock_guard lock(credits_mutex);
    if (!provider) {
      credits_table.clear();
    } else {
      credits_table.erase(std::string(*provider));
    }
  }

  // The provider named to the owner while waiting and on overload: the first model that can
  // actually be called. The chain's first model may lack a key and never have been asked.
  std::string wait_label(const std::vector<std::string>& chain) const {
    if (chain.empty()) return "AI";
    for (const auto& m : chain) {
      if (has_key(m)) return provider_label(provider_of(m));
    }
    // No model has a key, so the first one's provider is named after all.
    return provider_label(provider_of(chain.front()));
  }

  EngineError unavailable_error(const std::vector<std::string>& chain,
                                const std::optional<Cause>& c) const {
    // Overload gets its own text, so the owner does not go looking for a fault in the key or the
    // connection. Connection failures and unclassified errors get the text below.
    if (c && is_busy(*c)) {
      return EngineError(
          "llm.unavailable",
          wait_label(chain) +
              " 서버가 지금 붐벼 답하지 않았습니다. AI 키나 인터넷 문제가 아닙니다 — "
              "몇 분 뒤 다시 시도해 주세요.",
          503, c->reason);
    }
    return EngineError("llm.unavailable",
                       "AI 서버에 연결하지 못했습니다. 인터넷 연결을 확인하시고 잠시 뒤 다시 "
                       "시도해 주세요.",
                       503, c ? std::optional<std::string>(c->reason) : std::nullopt);
  }

  [[noreturn]] void raise_final(const std::vector<std::string>& chain,
                                const std::optional<Failure>& last,
                                const std::vector<std::string>& no_credit) const {
    // The order sets which cause the owner hears about. Exhausted credits come first even if a
    // later model failed differently: with OpenAI out of credits and Gemini timing out last, the
    // credits error is thrown. After that the last failure alone decides.
    if (!no_credit.empty()) throw credits_error(no_credit);
    if (last && last->cause.engine) std::rethrow_exception(last->error);
    if (last && is_fatal(last->cause)) throw rejected_error(chain, last->cause.reason);
    if (last && is_rate_limit(last->cause)) throw rate_limited_error(chain, last->cause);
    throw unavailable_error(chain, last ? std::optional<Cause>(last->cause) : std::nullopt);
  }

  // Asks one model through `op` until it answers or a rule gives up on it.
  template <class Op>
  ModelOutcome attempts(const std::string& model, const Tries& t, Op&& op) {
    const std::string provider = provider_of(model);
    // There is no loop condition: every path returns, throws or sleeps and tries again. attempt is
    // the number of failures so far, and the check against max_retries bounds the loop.
    for (int attempt = 0;; ++attempt) {
      try {
        op();
        return {true, std::nullopt, false};
      } catch (const MidStream&) {
        // Part of the answer has already reached the caller, so no retry rule may apply.
        throw;
      } catch (const std::exception& e) {
        Failure f{std::current_exception(), cause_of(e)};
        // Refers into f, so it must not be read once f has been moved into a return value.
        const Cause& c = f.cause;
        // For embeddings anything but a provider failure goes straight to the caller, which is why
        // embed() can rely on a kind being set.
        if (!t.chain && !c.kind) throw;
        if (!is_retryable(c)) {
          // Exhausted credits can arrive under a refusing kind or a retryable one such as a rate
          // limit, hence this check and the one further down.
          if (shows_no_credits(c)) return out_of_credits(model, provider, std::move(f));
          if (!is_fatal(c)) {
            gateway_log.warning("분류되지 않은 프로바이더 오류. 이 모델은 접고 다음 후보로 간다",
                                {{"model", model}, {"reason", c.reason}});
          }
          return give_up(std::move(f));
        }
        const bool rate_limited = is_rate_limit(c);
        if (t.chain && is_kind(c, ProviderFailure::timeout)) {
          // A slow model is not asked again: the next one answers sooner.
          gateway_log.warning("시간 초과 — 다음 모델로", {{"model", model}});
          demote(model, kShakySeconds, "timeout");
          return give_up(std::move(f));
        }
        // Comes before the retry count is checked, so the provider is marked even when no retries
        // are left.
        if (shows_no_credits(c)) return out_of_credits(model, provider, std::move(f));
        if (attempt >= t.max_retries) {
          // A model that stayed busy through all its retries moves back, so the next complete()
          // starts with another one. Rate limits are left out here and have their own rules.
          if (t.chain && is_busy(c) && !rate_limited) demote(model, kShakySeconds, "busy");
          return give_up(std::move(f));
        }
        // The limit will not lift within the retry delays, so the remaining tries are not spent on
        // it.
        if (t.chain && is_daily_quota(c)) {
          gateway_log.warning("일일 한도 소진 — 다음 모델로", {{"model", model}});
          demote(model, kShakySeconds, "daily_quota");
          return give_up(std::move(f));
        }
        if (rate_limited && t.switch_on_rate_limit) {
          // With a free key each model has its own per-minute limit.
          gateway_log.warning("분당 한도 — 기다리지 않고 다음 모델로", {{"model", model}});
          demote(model, kRateLimitedSeconds, "rate_limited");
          return give_up(std::move(f));
        }
        // Outside rate limits the wait doubles: a base_delay of 1 gives 1, 2 and 4 seconds, each
        // with up to a second of jitter. An embedding uses this backoff for rate limits too.
        const double delay = t.chain && rate_limited
                                 ? rate_limit_delay(c, attempt, t.base_delay)
                                 : t.base_delay * std::pow(2.0, attempt) + jitter(t.base_delay);
        const double shown = text::round_half_even(delay, 2);
        if (t.chain) {
          // Written before the sleep so the owner sees the note during the wait. attempt counts
          // from 0, the note from 1.
          wait.note_retry(provider_label(provider), attempt + 1, rate_limited);
          gateway_log.warning("LLM 재시도", {{"model", model},
                                             {"attempt", attempt + 1},
                                             {"delaySeconds", shown},
                                             {"reason", c.reason},
                                             {"detail", safe_reason(c.text)}});
        } else {
          gateway_log.warning(
              "임베딩 재시도",
              {{"attempt", attempt + 1}, {"delaySeconds", shown}, {"reason", c.reason}});
        }
        sleep_seconds(delay);
      }
    }
  }

  ModelOutcome out_of_credits(const std::string& model, const std::string& provider, Failure f) {
    mark_credits_out(model, provider, f.cause);
    return give_up(std::move(f), true);
  }

  // One chat model of a chain; a missing key gives up on it without a call.
  template <class Op>
  ModelOutcome call_model(const std::string& model, const Tries& t, Op&& op) {
    const auto client = load_client();
    const std::string provider = provider_of(model);
    const auto key = keys.get_key(provider);
    if (!key) {
      // The cause is filled in by hand with engine set, so the failure counts as neither fatal nor
      // retryable. The chain goes on, and if this was the last failure raise_final() rethrows the
      // missing-key error as it is.
      return give_up(Failure{std::make_exception_ptr(missing_key_error(provider)),
                             Cause{std::nullopt, {}, {}, {}, "EngineError", true}});
    }
    return attempts(model, t, [&] { op(*client, *key); });
  }

  void patient_pause(int round, double seconds, const std::vector<std::string>& chain) {
    gateway_log.warning("붐벼서 쉬었다가 다시", {{"round", round}, {"waitSeconds", seconds}});
    const std::string label = wait_label(chain);
    double left = seconds;
    // AiWait stops reporting a note after kStale, so a long pause is cut into ticks and the note
    // renewed at each. kPatienceTick must therefore stay below kStale. With a tick of 10, a pause
    // of 25 seconds sleeps 10, 10 and 5.
    while (left > 0) {
      wait.note_retry(label, round, false);
      const double step = std::min(left, kPatienceTick);
      sleep_seconds(step);
      left -= step;
    }
  }
};

double temperature_for(std::string_view model, double temperature) {
  // Matches the name anywhere, so "gemini/gemini-3.5-flash" with temperature 0 gets the floor,
  // while 0.7 passes unchanged.
  if (temperature <= 0 && model.find("gemini-3") != std::string_view::npos) return kGemini3Floor;
  return temperature;
}

bool busy(const std::exception* cause) {
  // A null cause counts as not busy; the two functions below treat null the same way.
  return cause && is_busy(cause_of(*cause));
}

bool credits_gone(const std::exception* cause) {
  return cause && shows_no_credits(cause_of(*cause));
}

bool daily_quota_gone(const std::exception* cause) {
  return cause && is_daily_quota(cause_of(*cause));
}

namespace {

// Pacific time: −7 h from the second Sunday of March 10:00 UTC up to the first Sunday of
// November 09:00 UTC, −8 h otherwise.
std::chrono::hours pacific_offset(SysTime utc) {
  using namespace std::chrono;
  // The UTC and Pacific years differ only in the hours around New Year, when either year gives
  // winter time.
  const year y = year_month_day(floor<days>(utc)).year();
  const auto summer_from = sys_days(y / March / Sunday[2]) + hours(10);
  const auto summer_until = sys_days(y / November / Sunday[1]) + hours(9);
  return utc >= summer_from && utc < summer_until ? hours(-7) : hours(-8);
}

constexpr std::chrono::hours kKoreaOffset{9};

}  // namespace

SysTime gemini_daily_reset(std::optional<SysTime> now) {
  using namespace std::chrono;
  const SysTime at = now ? *now : clock()->now();
  const SysTime local = at + pacific_offset(at);
  // Works on Pacific local time. At 20:00 UTC in summer it is 13:00 there, the next midnight is
  // 07:00 UTC, and that is 16:00 in Korea. Exactly at midnight the result is the following one.
  const SysTime next_midnight = floor<days>(local) + days(1);
  // The offset is looked up again because the clocks may change between now and that midnight.
  // Pacific midnight is 07:00 or 08:00 UTC and both changes come later in the day, so probing at
  // 08:00 finds the offset in force at midnight.
  return next_midnight - pacific_offset(next_midnight + hours(8));
}

std::string korean_clock_text(SysTime moment, SysTime now) {
  using namespace std::chrono;
  const SysTime k = moment + kKoreaOffset;
  // Both days are taken on the Korean calendar; a moment that is neither today nor tomorrow gets
  // no day word.
  const auto day = floor<days>(k);
  const auto today = floor<days>(now + kKoreaOffset);
  std::vector<std::string> parts;
  if (day == today) parts.emplace_back("오늘");
  if (day == today + days(1)) parts.emplace_back("내일");
  const hh_mm_ss clock_time(floor<minutes>(k - day));
  const int hour = static_cast<int>(clock_time.hours().count());
  const int minute = static_cast<int>(clock_time.minutes().count());
  parts.emplace_back(hour < 12 ? "오전" : "오후");
  // On a 12-hour clock hours 0 and 12 both read 12, so 00:30 becomes "오전 12시 30분" and 16:00 "오후
  // 4시".
  parts.push_back(std::to_string(hour % 12 == 0 ? 12 : hour % 12) + "시");
  if (minute != 0) parts.push_back(std::to_string(minute) + "분");
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

EngineError missing_key_error(std::string_view provider, std::optional<std::string> detail) {
  return EngineError("llm.missing_key",
                     std::string(provider) + " API 키가 설정되어 있지 않습니다. " + kKeyPageHint +
                         " 키를 넣어 주세요.",
                     428, std::move(detail));
}

Gateway::Gateway(GatewayOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
Gateway::~Gateway() = default;

KeyStore& Gateway::keys() {
  return impl_->keys;
}

const KeyStore& Gateway::keys() const {
  return impl_->keys;
}

AiWait& Gateway::ai_wait() {
  return impl_->wait;
}

const AiWait& Gateway::ai_wait() const {
  return impl_->wait;
}

bool Gateway::has_key(std::string_view model) const {
  return impl_->has_key(model);
}

double Gateway::rate_limit_delay(const std::exception* cause, int attempt,
                                 double base_delay) const {
  // Without a cause there is no hint to follow, so the linear wait applies.
  return impl_->rate_limit_delay(cause ? cause_of(*cause) : Cause{}, attempt, base_delay);
}

std::map<std::string, SysTime> Gateway::credits_out() const {
  // The table is copied under the lock, so callers can iterate while requests go on changing the
  // original.
  std::lock_guard lock(impl_->credits_mutex);
  return impl_->credits_table;
}

void Gateway::clear_credits(std::optional<std::string_view> provider) {
  impl_->clear_credits(provider);
}

void Gateway::forget_shaky() {
  std::lock_guard lock(impl_->demotion_mutex);
  impl_->demoted.clear();
}

void Gateway::warm_up() {
  impl_->load_client();
}

Completion Gateway::complete(const std::vector<Message>& messages, const std::string& model,
                             const CompleteOptions& options) {
  Impl& g = *impl_;
  ChatRequest body;
  body.messages = messages;
  body.max_tokens = options.max_tokens;
  body.json_mode = options.json_mode;
  body.timeout = options.timeout.value_or(kRequestTimeout);

  std::vector<std::string> chain{model};
  chain.insert(chain.end(), options.fallbacks.begin(), options.fallbacks.end());

  std::optional<Failure> last;
  std::vector<std::string> no_credit;
  // Each patience entry is a pause before one more pass, so two entries allow three passes over
  // the chain.
  const int passes = static_cast<int>(options.patience.size()) + 1;
  for (int pass = 0; pass < passes; ++pass) {
    if (pass > 0) {
      g.patient_pause(pass, options.patience[pass - 1], chain);
      // Forgets the earlier pass, so the final error describes the latest one.
      last.reset();
      no_credit.clear();
    }
    // Ordered anew for each pass, because the previous one may have demoted models and older
    // demotions may have run out.
    const std::vector<std::string> ordered = g.order_chain(chain);
    // Models without a key do not count here. For A without a key, then B and C with one,
    // requested is B and last_keyed is 2, so an answer from B is not logged as a fallback.
    std::optional<std::size_t> last_keyed;
    std::optional<std::string> first_keyed;
    for (std::size_t i = 0; i < ordered.size(); ++i) {
      if (!g.has_key(ordered[i])) continue;
      if (!first_keyed) first_keyed = ordered[i];
      last_keyed = i;
    }
    const std::string requested = first_keyed.value_or(model);

    for (std::size_t i = 0; i < ordered.size(); ++i) {
      const std::string& candidate = ordered[i];
      const std::string provider = provider_of(candidate);
      // Holds this call's findings alone. The shared credits table is not consulted, so a new call
      // asks the provider again and a success after a top-up clears its entry.
      if (contains(no_credit, provider)) continue;
      ChatRequest request = body;
      request.model = candidate;
      request.temperature = temperature_for(candidate, options.temperature);
      if (options.reasoning_effort && provider == "gemini") {
        request.reasoning_effort = options.reasoning_effort;
      }
      // True while a model with a key still follows. In the chain above B moves on at a per-minute
      // limit, whereas C has nobody behind it and waits the limit out.
      const bool switch_on_rate_limit = last_keyed && i < *last_keyed;
      ChatResponse response;
      ModelOutcome outcome = g.call_model(
          candidate, Tries::chat(options.max_retries, options.base_delay, switch_on_rate_limit),
          [&](ProviderClient& client, const std::string& key) {
            response = client.chat(request, key);
          });
      if (outcome.credits_out) add_provider(no_credit, provider);
      if (outcome.ok) {
        // An answer proves the account can pay again, so the credit alert disappears without any
        // action by the owner.
        g.clear_credits(provider);
        g.wait.clear();
        if (candidate != requested) {
          gateway_log.warning("폴백 모델로 응답", {{"requested", requested}, {"used", candidate}});
        }
        return finish(candidate, messages, std::move(response.text),
                      std::move(response.finish_reason), response.usage);
      }
      last = std::move(outcome.failure);
      // The note names the provider being left. A missing key or a refusal brings no note, since
      // the text speaks of a crowded server.
      if (i + 1 < ordered.size() && is_retryable(last->cause)) {
        g.wait.note_switch(provider_label(provider));
      }
    }
    if (!pass_again(last, no_credit)) break;
  }
  g.raise_final(chain, last, no_credit);
}

// Keeps a reference to the gateway, which must therefore outlive the stream. Nothing is sent until
// run().
CompletionStream::CompletionStream(Gateway& gateway, std::vector<Message> messages,
                                   std::string model, StreamOptions options)
    : gateway_(gateway),
      messages_(std::move(messages)),
      model_(std::move(model)),
      options_(std::move(options)) {}

const Completion& CompletionStream::result() const {
  // result_ is filled only when run() completes, so reading it earlier or after a failed run
  // throws.
  if (!result_) throw std::logic_error("스트림을 끝까지 소비한 뒤에 result 를 읽어야 한다");
  return *result_;
}

void CompletionStream::run(const std::function<void(std::string_view piece)>& on_piece) {
  if (started_) throw std::logic_error("a CompletionStream runs once");
  // Set before any work, so a run that failed cannot be repeated on the same object either.
  started_ = true;
  Gateway::Impl& g = *gateway_.impl_;

  ChatRequest body;
  body.messages = messages_;
  body.temperature = options_.temperature;
  body.max_tokens = options_.max_tokens;
  body.timeout = kRequestTimeout;

  std::vector<std::string> chain{model_};
  chain.insert(chain.end(), options_.fallbacks.begin(), options_.fallbacks.end());

  std::optional<Failure> last;
  std::vector<std::string> no_credit;
  try {
    // Streams take the chain in its given order and in a single pass: demotions do not reorder it,
    // and there are no patience pauses.
    for (std::size_t i = 0; i < chain.size(); ++i) {
      const std::string& candidate = chain[i];
      const std::string provider = provider_of(candidate);
      if (contains(no_credit, provider)) continue;
      ChatRequest request = body;
      request.model = candidate;

      bool opened = false;
      std::string joined;
      std::string finish_reason;
      std::optional<Usage> usage;
      const auto on_open = [&] {
        opened = true;
        g.clear_credits(provider);
        g.wait.clear();
      };
      ModelOutcome outcome =
          g.call_model(candidate, Tries::chat(options_.max_retries, options_.base_delay, false),
                       [&](ProviderClient& client, const std::string& key) {
                         joined.clear();
                         finish_reason.clear();
                         usage.reset();
                         try {
                           client.stream(request, key, [&](const StreamChunk& chunk) {
                             // Any first chunk opens the stream, even one without text; from then
                             // on a failure is no longer retried.
                             if (!opened) on_open();
                             if (chunk.usage) usage = chunk.usage;
                             if (chunk.finish_reason && !chunk.finish_reason->empty()) {
                               finish_reason = *chunk.finish_reason;
                             }
                             if (!chunk.delta.empty()) {
                               joined += chunk.delta;
                               on_piece(chunk.delta);
                             }
                           });
                         } catch (...) {
                           // A retry now would send the caller text it already has, so the failure
                           // is wrapped to get past the retry loop. An exception thrown by
                           // on_piece is wrapped the same way.
                           if (opened) throw MidStream{std::current_exception()};
                           throw;
                         }
                       });
      if (outcome.credits_out) add_provider(no_credit, provider);
      if (outcome.ok) {
        // A stream that ends normally without a single chunk still counts as an answer, so the
        // credit mark and the waiting note are cleared here instead.
        if (!opened) on_open();
        result_ = finish(candidate, messages_, std::move(joined), std::move(finish_reason), usage);
        return;
      }
      last = std::move(outcome.failure);
      if (i + 1 < chain.size() && is_retryable(last->cause)) {
        g.wait.note_switch(provider_label(provider));
      }
    }
  } catch (const MidStream& m) {
    try {
      // Unwraps the failure. Anything but a ProviderError passes the handler below and reaches the
      // caller with its own type, such as an exception from on_piece.
      std::rethrow_exception(m.error);
    } catch (const ProviderError& e) {
      // The client masks its texts; masking again costs nothing and keeps the promise.
      throw ProviderError(e.kind, e.provider, e.http_status, mask_keys(e.what()), e.facts);
    }
  }
  g.raise_final(chain, last, no_credit);
}

EmbeddingBatch Gateway::embed(const std::vector<std::string>& texts, const std::string& model,
                              int max_retries, double base_delay) {
  Impl& g = *impl_;
  // No texts means no request, so not even a key is required.
  if (texts.empty()) return {};
  const std::string provider = provider_of(model);
  const auto key = g.keys.get_key(provider);
  if (!key) throw missing_key_error(provider);
  const auto client = g.load_client();
  EmbeddingRequest request;
  request.model = model;
  request.texts = texts;
  const std::vector<std::string> chain{model};
  // No try at all was allowed, so no answer came.
  if (max_retries < 0) throw g.unavailable_error(chain, std::nullopt);

  EmbeddingResponse response;
  // Embedding tries demote no model and leave no note for the owner; they only back off and log.
  const ModelOutcome outcome = g.attempts(model, Tries::embedding(max_retries, base_delay),
                                          [&] { response = client->embed(request, *key); });
  if (!outcome.ok) {
    // Checked before the kind, since a credit failure may also carry a rate-limit or refusing kind
    // and would get the wrong text.
    if (outcome.credits_out) throw credits_error({provider});
    const Cause& c = outcome.failure->cause;
    if (is_fatal(c)) throw rejected_error(chain, c.reason);
    if (is_rate_limit(c)) throw rate_limited_error(chain, c);
    throw g.unavailable_error(chain, c);
  }
  g.clear_credits(provider);
  EmbeddingBatch batch;
  batch.vectors = std::move(response.vectors);
  batch.prompt_tokens = response.prompt_tokens;
  // Embeddings produce no output tokens, so only the input is priced.
  if (const auto cost = prices::cost(model, batch.prompt_tokens, 0)) {
    batch.cost_usd = *cost;
  } else {
    gateway_log.warning("비용을 계산하지 못했다", {{"model", model},
                                                   {"promptTokens", batch.prompt_tokens},
                                                   {"completionTokens", 0},
                                                   {"reason", "가격표에 없는 모델"}});
  }
  return batch;
}

// Builds the text block first, then each photo preceded by its label. If the second of three
// photos cannot be prepared, the blocks are text, label 1, photo 1, label 3, photo 3, and the
// second path is returned in left_out.
ImageMessage image_message(const std::string& text,
                           const std::vector<std::filesystem::path>& images,
                           const std::string& role,
                           const std::optional<std::vector<std::string>>& labels) {
  // Labels keep the model from mixing up the photos of a batch; a mismatch would mislabel them.
  if (labels && labels->size() != images.size()) {
    throw std::invalid_argument("labels 와 images 의 수가 다르다");
  }
  ImageMessage out;
  out.message.role = role;
  out.message.blocks.push_back({ContentBlock::Kind::text, text, {}});
  for (std::size_t i = 0; i < images.size(); ++i) {
    auto prepared = images::for_ai(images[i]);
    if (!prepared) {
      out.left_out.push_back(images[i]);
      continue;
    }
    // Added only once the photo is ready, so no label is left standing without its image.
    if (labels) out.message.blocks.push_back({ContentBlock::Kind::text, (*labels)[i], {}});
    out.message.blocks.push_back({ContentBlock::Kind::image_url, {}, images::data_url(*prepared)});
  }
  return out;
}

}  // namespace vl::llm
