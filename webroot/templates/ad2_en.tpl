<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title><%=TITLE%>
</title>
<link rel="stylesheet" href="/css/portal.css">
</head>
<body class="portal ad2">
<header class="top">
  <%=LOGO%>
  <ul class="nav">
    <%=GUIDE%>
  </ul>
</header>
<section class="play">
  <%=PICLIST%>
</section>
<section class="login compact">
<form id="loginForm" action="/goform/apPortalAuth" method="get">
<%=WEBACCESS%>
</form>
<form id="accessCodeForm" action="/goform/apPortalAccessCodeAuth" method="get">
<%=ACCESSCODE%>
</form>
</section>
<section class="other-login">
  <p>Other ways to log in</p>
  <ul class="contact">
    <%=CONTACT%>
  </ul>
</section>
<section class="weixin">
  <%=WEIXINICON%>
</section>
<a id="redirect" class="none" href="<%=REDIRECT%>
">Continue</a>
<footer class="copyright">
<%=COPYRIGHT%>
</footer>
<script src="/js/portal.js"></script>
</body>
</html>
