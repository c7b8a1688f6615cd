<?php
// Database and domain of this site; Dornis rewrites both for each new site.
define('DB_NAME', 'test');
define('SITE_DOMAIN', 'www.example.com');
