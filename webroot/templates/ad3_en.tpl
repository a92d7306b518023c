<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title><%=TITLE%>
</title>
<link rel="stylesheet" href="/css/portal.css">
</head>
<body class="portal ad3">
<header class="top">
  <ul class="nav">
    <%=GUIDE%>
  </ul>
</header>
<section class="play">
  <%=PICLIST%>
</section>
<section class="welcome">
  <h1>Welcome to the wireless network</h1>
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
