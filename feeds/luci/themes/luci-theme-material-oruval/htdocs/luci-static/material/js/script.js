/*
 * The theme's menu behaviour, on jQuery, once the framework has drawn the page.
 */
(function ($) {
	'use strict';

	function bodyClass(path) {
		return 'node-' + path.slice(0, 2).join('-').toLowerCase().replace(/[ \/]+/g, '_');
	}

	function start() {
		var $menu = $('.main-left'), $mask = $('.darkMask'), $loading = $('.main > .loading');

		$loading.fadeOut();

		// The current entry: within admin the group and page, else the whole path.
		var location = Array.isArray(window.luciLocation) ? window.luciLocation : [];
		var loggedIn = $('.main-left .nav').length > 0;
		var path, current;
		if (!loggedIn) {
			path = ['Main', 'Login'];
		} else {
			path = location[0] == 'admin' ? location.slice(1, 3) : location.slice();
			current = path.join('/');
		}
		var matched = false;
		if (current) {
			$('.main-left .slide-menu > li > a').each(function () {
				var href = $(this).attr('href') || '';
				if (href.indexOf(current) >= 0) {
					var $li = $(this).parent();
					$li.addClass('active');
					$li.parent().addClass('active').show();
					$li.parent().prev('a.menu').addClass('active');
					matched = true;
				}
			});
		}
		if (!loggedIn || matched)
			$('body').addClass(bodyClass(path));

		// Groups open and close; a sub-entry shows the overlay while its page loads.
		$('.main-left .nav > li.slide > a.menu').click(function () {
			var $a = $(this), $sub = $a.next('.slide-menu');
			if ($sub.is(':visible')) {
				$sub.slideUp('fast', function () {
					$sub.removeClass('active');
					$a.removeClass('active');
				});
			} else {
				$sub.slideDown('fast', function () {
					$sub.addClass('active');
					$a.addClass('active');
				});
			}
			return false;
		});
		$('.main-left .slide-menu > li > a').click(function () {
			var href = $(this).attr('href');
			$('.main-left .slide-menu > li').removeClass('active');
			$(this).parent().addClass('active');
			$loading.fadeIn('fast');
			window.location = href;
			return false;
		});

		// The side-menu button of small screens, with a mask that closes it.
		$('header .showSide').click(function () {
			if ($menu.width() > 0) {
				$menu.stop(true).animate({ width: 0 }, 'fast');
				$mask.hide();
			} else {
				$menu.stop(true).animate({ width: '15rem' }, 'fast');
				$mask.show();
			}
		});
		$mask.click(function () {
			$menu.stop(true).animate({ width: 0 }, 'fast');
			$mask.hide();
		});
		$(window).resize(function () {
			if ($(window).width() > 921) {
				$menu.css('width', '');
				$mask.hide();
			}
		});

		// Tidying of the framework's forms.
		// The panel title takes the legend's place: both shown would give every box its title twice.
		$('.cbi-section > legend').each(function () {
			$('<h3 class="panel-title"></h3>').text($(this).text()).insertAfter(this);
			$(this).hide();
		});
		$('.cbi-section-table-titles, .cbi-section-table-descr, .cbi-section-descr').each(function () {
			if ($(this).text().trim() === '')
				$(this).hide();
		});
		$('input').attr('size', '0');
		$('.main-left .nav > li.slide > a.menu').removeAttr('href');
		$('.cbi-button-up, .cbi-button-down').val('__');
		if (location.join('/') == 'admin/status/syslog' || location.join('/') == 'admin/status/dmesg')
			$('textarea').blur();
		if (location.join('/') == 'admin/status/iptables' || location.join('/') == 'admin/system/reboot')
			$('#maincontent a[href]').filter(function () { return !$(this).hasClass('cbi-button'); })
				.addClass('cbi-button cbi-button-action');
	}

	var started = false;
	function once() {
		if (!started) {
			started = true;
			start();
		}
	}
	document.addEventListener('luci-loaded', once);
	// Pages without the browser-side framework never send the event.
	$(function () {
		if (!window.L)
			once();
	});
})(jQuery);
