# Runs between false alarms of a whole station (1,664 nodes, an EWMA and a
# CUSUM each) when each node's baseline is learned from N runs: the mean
# misplaced by b ~ N(0, 1/N) sigma, the sigma misjudged by s ~ sqrt(chi2(N-1)/(N-1)).
# Judging z = (x - mean) / (s sigma) with (L, h) is judging x with (L s, h s)
# against a shift b. Averages each statistic's alarm rate over 300 baselines.
#   Rscript tests/analysis/family_run_length.R N [LAMBDA L K H]
library(spc)
a <- as.numeric(commandArgs(TRUE))
N <- a[1]
p <- if (length(a) >= 5) a[2:5] else c(0.1, 5.4, 0.5, 16)
set.seed(2); M <- 300; nodes <- 1664
b <- rnorm(M, 0, 1 / sqrt(N)); s <- sqrt(rchisq(M, N - 1) / (N - 1))
e <- mean(sapply(1:M, function(i) 1 / xewma.arl(p[1], p[2] * s[i], b[i], sided = "two", r = 60)))
c <- mean(sapply(1:M, function(i) 1 / xcusum.arl(p[3] * s[i], p[4] * s[i], b[i], sided = "two", r = 60)))
known <- 1 / (nodes / xewma.arl(p[1], p[2], 0, sided = "two", r = 120) +
              nodes / xcusum.arl(p[3], p[4], 0, sided = "two", r = 100))
cat("baseline", N, "runs: station runs between false alarms", 1 / (nodes * (e + c)),
    "(known baseline", known, ")\n")
for (m in c(1, 2, 3))
  cat("step", m, "sigma: EWMA", xewma.arl(p[1], p[2], m, sided = "two", r = 120),
      "runs, CUSUM", xcusum.arl(p[3], p[4], m, sided = "two", r = 100), "runs\n")
