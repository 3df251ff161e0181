#include <gtest/gtest.h>

#include "core/context.h"
#include "core/error.h"

using namespace kestrova;

// A cancellation is known by its kind: an error that merely reads the same
// is not one, and a prefix added on the way up keeps the kind.
TEST(ErrorKind, CancellationIsAKindNotAText) {
  auto ctx = Context::background();
  EXPECT_FALSE(ctx->err().isCanceled());
  ctx->cancel();
  Error err = ctx->err();
  EXPECT_TRUE(err.isCanceled());
  EXPECT_EQ(err.message(), "context canceled");
  EXPECT_EQ(err, Error::canceled());

  Error lookalike = Error::make("context canceled");
  EXPECT_FALSE(lookalike.isCanceled());
  EXPECT_FALSE(lookalike == err);

  Error wrapped = err.wrap("scan /data: ");
  EXPECT_TRUE(wrapped.isCanceled());
  EXPECT_EQ(wrapped.message(), "scan /data: context canceled");
  EXPECT_TRUE(Error().wrap("x").ok());
  EXPECT_FALSE(Error().isCanceled());

  Error missing = Error::make(Error::Kind::NotFound, "no such file");
  EXPECT_TRUE(missing.isNotFound());
  EXPECT_FALSE(missing.isPermissionDenied());
  EXPECT_FALSE(missing.isCanceled());
}
