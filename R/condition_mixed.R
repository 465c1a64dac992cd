# The "mixed" method: one weighted linear mixed model per label pair and
# radius, fitted by lme4 with Satterthwaite's degrees of freedom from
# lmerTest; a linear model where no subject has two images.

#' @param y,w Images x tests values and weights (`NA` values are left out).
#' @param des From `read_design()`.
#' @return A list: per contrast `estimate`, `se`, `statistic`, `df`,
#'   `p_value` (one per test), `joint` and `joint_p` (the F test of the
#'   condition, for more than two levels), `model` (per test, "lmer", "lm"
#'   or NA), `n_notes` (fits that gave warnings or messages, such as a
#'   singular fit).
#' @noRd
mixed_tests <- function(y, w, des) {
  need_package("lme4", "method = \"mixed\"")
  need_package("lmerTest", "method = \"mixed\"")
  data <- des$table
  levels <- des$levels
  n_contrasts <- length(levels) - 1L
  n_tests <- ncol(y)
  coef_names <- paste0("condition", levels[-1])
  rhs <- paste(c("condition", sprintf("`%s`", des$covariates)), collapse = " + ")
  reduced_rhs <- if (length(des$covariates)) {
    paste(sprintf("`%s`", des$covariates), collapse = " + ")
  } else "1"
  f_mixed <- stats::as.formula(paste("value ~", rhs, "+ (1 | subject)"))
  f_lm <- stats::as.formula(paste("value ~", rhs))
  f_lm0 <- stats::as.formula(paste("value ~", reduced_rhs))
  blank <- function() matrix(NA_real_, n_contrasts, n_tests)
  estimate <- blank(); se <- blank(); statistic <- blank(); df <- blank()
  p_value <- blank()
  joint <- rep(NA_real_, n_tests); joint_p <- rep(NA_real_, n_tests)
  model <- rep(NA_character_, n_tests)
  n_notes <- 0L
  for (t in seq_len(n_tests)) {
    keep <- !is.na(y[, t])
    if (sum(keep) < 3L) next
    d <- data[keep, , drop = FALSE]
    d$condition <- droplevels(d$condition)
    if (nlevels(d$condition) < 2L) next
    d$value <- y[keep, t]
    d$weight <- w[keep, t]
    repeated <- any(duplicated(d$subject))
    noted <- FALSE
    fit <- tryCatch(withCallingHandlers({
      if (repeated) {
        lmerTest::lmer(f_mixed, data = d, weights = weight, REML = TRUE)
      } else {
        stats::lm(f_lm, data = d, weights = weight)
      }
    }, warning = function(cond) {
      noted <<- TRUE
      invokeRestart("muffleWarning")
    }, message = function(cond) {
      noted <<- TRUE
      invokeRestart("muffleMessage")
    }), error = function(e) NULL)
    n_notes <- n_notes + noted
    if (is.null(fit)) next
    model[t] <- if (repeated) "lmer" else "lm"
    co <- summary(fit)$coefficients
    at <- match(coef_names, rownames(co))
    ok <- !is.na(at)
    estimate[ok, t] <- co[at[ok], "Estimate"]
    se[ok, t] <- co[at[ok], "Std. Error"]
    statistic[ok, t] <- co[at[ok], "t value"]
    p_value[ok, t] <- co[at[ok], "Pr(>|t|)"]
    df[ok, t] <- if (repeated) co[at[ok], "df"] else fit$df.residual
    if (n_contrasts > 1L) {
      test <- if (repeated) {
        a <- suppressMessages(stats::anova(fit))
        c(a["condition", "F value"], a["condition", "Pr(>F)"])
      } else {
        a <- stats::anova(stats::lm(f_lm0, data = d, weights = weight), fit)
        c(a[2, "F"], a[2, "Pr(>F)"])
      }
      joint[t] <- test[1]
      joint_p[t] <- test[2]
    }
  }
  list(estimate = estimate, se = se, statistic = statistic, df = df,
       p_value = p_value, joint = joint, joint_p = joint_p, model = model,
       n_notes = n_notes)
}
