/*
 * Reads one multistatus body normally, then again under seven zebFailAllocation values, printing
 * rather than asserting whether the results match.
 */
#include "unit/web/dav_fixture.h"
namespace {
using Probe = DavTest;
TEST_F(Probe, P) {
  std::string body = davFixture("apache_propfind.xml");
  releaseMultistatus(session_);
  ASSERT_EQ(read(body, 7), 0u);
  std::string clean = results();
  releaseChain(session_); releaseMultistatus(session_);
  for (int k : {1, 30, 63, 64, 65, 80, 104}) {
    zebFailAllocation(host_, k);
    uint32_t st = read(body, 7);
    // Back to 0 before results() and the releases, so only read() runs under k.
    zebFailAllocation(host_, 0);
    printf("k=%d status=%x same=%d parser=%p\n", k, st, results() == clean, session_->parser);
    releaseChain(session_); releaseMultistatus(session_);
  }
}
}
