library(testthat)
library(tarnWeave)

test_check("tarnWeave")
