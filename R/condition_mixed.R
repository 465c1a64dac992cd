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
    # Two levels: lme4's fit, with Satterthwaite's degrees of freedom
    # computed here from the model's own matrices (lmerTest's definition,
    # without its numerical derivatives, which cost more than the fit).
    # More levels: lmerTest, for its F test of the condition.
    own_df <- repeated && n_contrasts == 1L
    fit <- tryCatch(withCallingHandlers({
      if (own_df) {
        lme4::lmer(f_mixed, data = d, weights = weight, REML = TRUE)
      } else if (repeated) {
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
    if (own_df) {
      beta <- lme4::fixef(fit)
      cov <- as.matrix(stats::vcov(fit))
      at <- match(coef_names, names(beta))
      if (is.na(at)) next
      contrast <- as.numeric(seq_along(beta) == at)
      estimate[1, t] <- beta[at]
      se[1, t] <- sqrt(cov[at, at])
      statistic[1, t] <- beta[at] / se[1, t]
      df[1, t] <- satterthwaite_df(fit, cov, contrast)
      p_value[1, t] <- 2 * stats::pt(abs(statistic[1, t]), df[1, t], lower.tail = FALSE)
      next
    }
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

#' Satterthwaite's degrees of freedom of a contrast of a random-intercept fit
#'
#' As lmerTest defines them: with the variance parameters `theta` (the
#' random effect's standard deviation over the residual one) and `sigma`,
#' `df = 2 v^2 / (g' A g)`, where `v` is the contrast's variance, `g` its
#' gradient in the parameters and `A` twice the inverse of the Hessian of
#' the REML deviance (over its eigenvalues above 1e-8). The derivatives
#' are exact here: the marginal covariance is `V = sigma^2 (theta^2 Z Z' +
#' W^-1)` with `W` the weights.
#'
#' @param fit An `lmerMod` of one random intercept.
#' @param cov Its covariance of the fixed effects.
#' @param contrast The contrast's coefficients.
#' @noRd
satterthwaite_df <- function(fit, cov, contrast) {
  theta <- lme4::getME(fit, "theta")
  sigma <- stats::sigma(fit)
  x <- lme4::getME(fit, "X")
  z <- as.matrix(lme4::getME(fit, "Z"))
  y <- lme4::getME(fit, "y")
  w <- stats::weights(fit)
  zz <- tcrossprod(z)
  inv_w <- diag(1 / w, length(w))
  v <- sigma^2 * (theta^2 * zz + inv_w)
  v_inv <- chol2inv(chol(v))
  xv <- crossprod(x, v_inv)
  c_beta <- solve(xv %*% x)
  p <- v_inv - crossprod(xv, c_beta %*% xv)
  py <- drop(p %*% y)
  # First and second derivatives of V in (theta, sigma).
  dv <- list(2 * sigma^2 * theta * zz, 2 * sigma * (theta^2 * zz + inv_w))
  ddv <- list(list(2 * sigma^2 * zz, 4 * sigma * theta * zz),
              list(4 * sigma * theta * zz, 2 * (theta^2 * zz + inv_w)))
  pdv <- lapply(dv, function(m) p %*% m)
  dvpy <- lapply(dv, function(m) drop(m %*% py))
  h <- matrix(0, 2, 2)
  for (k in 1:2) for (l in 1:2) {
    h[k, l] <- sum(p * ddv[[k]][[l]]) - sum(pdv[[k]] * t(pdv[[l]])) +
      2 * sum(dvpy[[k]] * (p %*% dvpy[[l]])) - sum(py * (ddv[[k]][[l]] %*% py))
  }
  e <- eigen(h, symmetric = TRUE)
  keep <- e$values > 1e-8
  a <- 2 * e$vectors[, keep, drop = FALSE] %*%
    (t(e$vectors[, keep, drop = FALSE]) / e$values[keep])
  g <- vapply(dv, function(m) {
    dc <- c_beta %*% xv %*% m %*% t(xv) %*% c_beta
    sum(contrast * (dc %*% contrast))
  }, numeric(1))
  var_contrast <- sum(contrast * (cov %*% contrast))
  2 * var_contrast^2 / sum(g * (a %*% g))
}
