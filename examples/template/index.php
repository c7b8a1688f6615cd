<?php
require __DIR__ . '/inc/conn.php';
echo "Welcome to " . SITE_DOMAIN;
