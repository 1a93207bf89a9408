#pragma once
// `--self-check`: the two facilities that fail only in a packaged build, as one SELFCHECK line.
namespace vl {
int run_self_check();
}
