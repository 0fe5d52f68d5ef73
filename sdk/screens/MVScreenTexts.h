#pragma once

// Texts the SDK's sign-in and account screens show.
inline constexpr const char* kTextEnterpriseApple =
    "해당 빌드는 애플 인증 사용이 불가능 합니다. Ad-Hoc 관련 빌드로 실행해 주십시요.";
inline constexpr const char* kTextLinkNoLogin =
    "현재 로그인된 계정이 없습니다. 먼저 연동할 계정을 로그인을 하십시요.";
inline constexpr const char* kTextLinkSameService =
    "동일한 소셜 서비스간 연동은 불가합니다 다른 소셜 서비스를 선택해 주세요";
inline constexpr const char* kTextYes = "예";
inline constexpr const char* kTextAuthStatus = "인증 상태 : %@";
inline constexpr const char* kTextUserKey = "User Key : %@";

// Seconds before a Google sign-in started from a sign-in screen.
inline constexpr double kGoogleSignInDelaySeconds = 0.5;
